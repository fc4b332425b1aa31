#pragma once

// Maths for the synthesis that gives the same bits everywhere: only +, -, *, / and floor on
// doubles, so the module's bytes never depend on the C library's transcendentals.

#include <cmath>
#include <cstdint>

constexpr double det_pi = 3.14159265358979323846;
constexpr double det_ln2 = 0.69314718055994530942;

// sin(x) for any x: reduce to [-pi/2, pi/2], then an odd Taylor polynomial to x^19.
inline double det_sin(double x) {
    double r = x - 2.0 * det_pi * std::floor(x / (2.0 * det_pi) + 0.5); // [-pi, pi]
    if (r > det_pi / 2) r = det_pi - r;
    if (r < -det_pi / 2) r = -det_pi - r;
    double r2 = r * r, term = r, sum = r;
    for (int k = 1; k <= 9; ++k) {
        term = -term * r2 / ((2.0 * k) * (2.0 * k + 1.0));
        sum += term;
    }
    return sum;
}

inline double det_cos(double x) {
    return det_sin(x + det_pi / 2);
}

// e^x: x = k ln2 + r with |r| <= ln2/2, a Taylor series for e^r, then an exact scaling by 2^k.
inline double det_exp(double x) {
    if (x < -700) return 0.0;
    double k = std::floor(x / det_ln2 + 0.5);
    double r = x - k * det_ln2, term = 1.0, sum = 1.0;
    for (int i = 1; i <= 18; ++i) {
        term = term * r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

inline double det_pow2(double x) {
    return det_exp(x * det_ln2);
}

// Our own noise: xorshift32, the same sequence for the same seed on every machine.
struct noise_gen {
    std::uint32_t state;
    explicit noise_gen(std::uint32_t seed) : state(seed ? seed : 0x9e3779b9u) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [-1, 1).
    double uniform() { return static_cast<double>(next()) / 2147483648.0 - 1.0; }
};
