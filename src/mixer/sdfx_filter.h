#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "mixer/sdfx_unit.h"

// Two-channel limiter followed by a high-pass: the limited input minus a low-passed copy of it
// (two cascaded two-pole resonant stages). The stereo delays filter their line inputs with it.

struct sdfx_filter {
    sdfx_unit unit;
    float state[2][4]; // per channel: s0, s1 (first stage), s2, s3 (second stage)
    float feedback1;
    float feedback2;
    float cutoff1;
    float resonance1;
    float cutoff2;
    float resonance2;
};

sdfx_filter* sdfx_filter_new(float cutoff1, float resonance1, float cutoff2, float resonance2);
// Releases a unit; the demo never does, its units live until the process ends.
void sdfx_filter_free(sdfx_filter* filter);
void sdfx_filter_update(sdfx_filter* filter);
// channel is 0 or 1; any other value is taken as 1.
float sdfx_filter_sample(sdfx_filter* filter, float x, int channel);
void sdfx_filter_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                         int songpos);

// A double threshold as a float: for a float a and a double t, (double)a > t exactly when a is
// above the largest float not above t.
constexpr float sdfx_float_at_or_below(double t) {
    const float f = static_cast<float>(t);
    // The builtin behind std::bit_cast: the browser build's library has no std::bit_cast.
    return static_cast<double>(f) > t
               ? __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, f) - 1u)
               : f;
}

// The stepwise halving limiter (thresholds 0.1, 0.2, 0.4, 0.6, 0.9, each test seeing the value
// the earlier ones left, compared as doubles) and the clamp to +-0.999. A halving can only follow
// the earlier ones, so the number of halvings is the number of thresholds the input's magnitude
// passes once each is scaled by the halvings before it (exact: scaling by a power of two
// commutes with rounding). Counting instead of testing in turn keeps data-dependent branches out
// of the filter loops. The last threshold is the clamp after five halvings.
inline constexpr float sdfx_limit_thresholds[6] = {
    sdfx_float_at_or_below(0.1),      sdfx_float_at_or_below(2 * 0.2),
    sdfx_float_at_or_below(4 * 0.4),  sdfx_float_at_or_below(8 * 0.6),
    sdfx_float_at_or_below(16 * 0.9), sdfx_float_at_or_below(32 * 0.999)};

// The limiter for one value or for the lanes of a register, written once over the value type V
// and its operations O (sdfx_float_ops here, lanes::ops for registers): count the thresholds
// passed (each passed one adds -1) and take the count from the exponent (exact: a value that
// passes one is at least 0.1, so it stays normal after five halvings; a value that passes none
// is left as it is, not a number included), then clamp. Past the last threshold the halved
// value is above the largest float not above 0.999, so the clamp gives +-0.999 exactly there and
// nowhere else; min and max keep not a number (their second operand).
template <class O, class V>
[[gnu::always_inline]] inline V sdfx_limit(V x) {
    const V a = O::magnitude(x);
    auto k = O::above(a, sdfx_limit_thresholds[0]);
    for (int j = 1; j < 5; ++j) k = O::add(k, O::above(a, sdfx_limit_thresholds[j]));
    return O::max(O::splat(x, -0.999f), O::min(O::splat(x, 0.999f), O::scale_by_exponent(x, k)));
}

// The operations of the units' steps on one float or double, as the vector instructions do them.
struct sdfx_float_ops {
    template <class T>
    static T add(T a, T b) {
        return a + b;
    }
    template <class T>
    static T sub(T a, T b) {
        return a - b;
    }
    template <class T>
    static T mul(T a, T b) {
        return a * b;
    }
    // s + (m + 1e-21) in double, rounded to float.
    static float add_tiny(float s, float m) {
        return static_cast<float>(static_cast<double>(s) + (static_cast<double>(m) + 1e-21));
    }
    static float splat(float, float v) { return v; }
    static float magnitude(float x) { return std::fabs(x); }
    static int above(float a, float t) { return a > t ? -1 : 0; }
    // x x 2^k through the exponent.
    static float scale_by_exponent(float x, int k) {
        return __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, x) +
                                             (static_cast<std::uint32_t>(k) << 23));
    }
    // The second operand when either is not a number.
    static float min(float a, float b) { return a < b ? a : b; }
    static float max(float a, float b) { return a > b ? a : b; }
};

inline float sdfx_filter_limit(float x) {
    return sdfx_limit<sdfx_float_ops>(x);
}

// The settings of one unit, read once per block.
struct sdfx_filter_coeffs {
    float cutoff1, feedback1, cutoff2, feedback2;
};

inline sdfx_filter_coeffs sdfx_filter_coeffs_of(const sdfx_filter* f) {
    return {f->cutoff1, f->feedback1, f->cutoff2, f->feedback2};
}

// The two low-pass stages' step for a limited input x on the state s0..s3, written once over the
// value type V and its operations O (one channel's floats here, the schedule's four lanes);
// returns the high-pass output. With Feedback false the feedback terms are left out, which is
// exact when both feedback amounts are 0: the term is then a signed zero, and the only place a
// zero's sign could matter is washed out by the 1e-21 added right after.
template <bool Feedback, class O, class V>
[[gnu::always_inline]] inline V sdfx_filter_stages(V& s0, V& s1, V& s2, V& s3, V x, V cutoff1,
                                                   V feedback1, V cutoff2, V feedback2) {
    V d = O::sub(x, s0);
    if constexpr (Feedback) d = O::add(d, O::mul(feedback1, O::sub(s0, s1)));
    s0 = O::add_tiny(s0, O::mul(cutoff1, d));
    s1 = O::add(s1, O::mul(cutoff1, O::sub(s0, s1)));
    d = O::sub(s1, s2);
    if constexpr (Feedback) d = O::add(d, O::mul(feedback2, O::sub(s2, s3)));
    s2 = O::add_tiny(s2, O::mul(cutoff2, d));
    s3 = O::add(s3, O::mul(cutoff2, O::sub(s2, s3)));
    return O::sub(x, s3);
}

// One sample through one channel's state s: the limiter, then the stages.
template <bool Feedback>
inline float sdfx_filter_run(float* s, float x, const sdfx_filter_coeffs& c) {
    x = sdfx_filter_limit(x);
    return sdfx_filter_stages<Feedback, sdfx_float_ops>(s[0], s[1], s[2], s[3], x, c.cutoff1,
                                                        c.feedback1, c.cutoff2, c.feedback2);
}

inline bool sdfx_filter_has_feedback(const sdfx_filter_coeffs& c) {
    return c.feedback1 != 0.0f || c.feedback2 != 0.0f;
}
