#pragma once

// Colour for the tools that paint the data images: three floats from 0 to 1, and their bytes.

#include <cmath>
#include <cstdint>

struct rgb {
    float r, g, b; // 0 to 1; painting may step outside, to8 clamps
};

constexpr rgb col(int r, int g, int b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f};
}
inline rgb mix(rgb a, rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
constexpr float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
inline std::uint8_t to8(float v) {
    return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f));
}
// The colour as 8-bit R, G, B at out.
inline void put_rgb8(std::uint8_t* out, rgb c) {
    out[0] = to8(c.r);
    out[1] = to8(c.g);
    out[2] = to8(c.b);
}
