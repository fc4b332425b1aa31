#pragma once

// The resampler's steps, written once for every width: one frame in floats, and four, eight or
// sixteen frames a round in the files built with SSE2, AVX2 and AVX-512; only the gather of the
// sample bytes differs per width. Internal linkage, as mix_lanes.h.

#include <cstdint>

#include "mixer/mix_lanes.h"

namespace {
namespace lanes {

inline float add(float a, float b) {
    return a + b;
}
inline float sub(float a, float b) {
    return a - b;
}
inline float mul(float a, float b) {
    return a * b;
}
inline float splat(float, float v) {
    return v;
}

// y = s0 (1 - t) / 128 + s1 t / 128 with t = (frac >> 16) / 65536, from the bytes s0, s1 and
// the fraction's top 16 bits t16 as floats. In double every term and the sum are exact
// multiples of 2^-23 below 1 in magnitude, so the double result is exactly n / 2^23 for the
// integer n = s0 (65536 - t16) + s1 t16, which a float holds exactly, as it does each product
// and their sum: this float form gives the double form's bits.
template <class V>
inline V interpolate(V s0, V s1, V t16) {
    return mul(add(mul(s0, sub(splat(t16, 65536.0f), t16)), mul(s1, t16)),
               splat(t16, 1.0f / 8388608.0f));
}

// The frames' values y added into out with the gains (left, right); Store: y x gain is
// written as 0 + y x gain, as adding into a cleared buffer gives, without reading the buffer.
inline void add_frame(float* out, float y, float gain_left, float gain_right, bool store) {
    out[0] = (store ? 0.0f : out[0]) + y * gain_left;
    out[1] = (store ? 0.0f : out[1]) + y * gain_right;
}

#if MIX_SIMD
// A register of y, one value per frame, gives two of stereo frames. Within each 128-bit lane
// the values are frames 2j, 2j + 1, 2j + n / 2, 2j + n / 2 + 1 of the round's n (lane j), so that
// the unpacks give the first half of the frames and the second half in order.
template <bool Store, class V>
inline void add_frames(float* out, V y, V gains) {
    constexpr int W = sizeof(V) / (2 * sizeof(float)); // frames a store holds
    const V zero{};
    store<W>(out, add(Store ? zero : load<W>(out), mul(unpacklo(y, y), gains)));
    store<W>(out + 2 * W, add(Store ? zero : load<W>(out + 2 * W), mul(unpackhi(y, y), gains)));
}
#endif

} // namespace lanes

#if MIX_SIMD && defined(__AVX2__)
// Eight frames a round, for steps below 2: the eight frames' bytes then lie within 16 bytes
// from the first frame's position, which one load takes and two byte shuffles spread (s0 and s1
// into the top byte of each lane), in add_frames' order: frames 1 2 5 6 | 3 4 7 8. Rounds run
// while the 16 bytes end at or before end, the first byte past the readable ones; returns the
// frames done (a multiple of 8, at most n).
template <bool Store>
int voice_frames8(const signed char* data, std::uint64_t& p, std::uint64_t step, float* out, int n,
                  std::uint64_t end, float gain_left, float gain_right) {
    if (step >> 33) return 0;
    int j = 0;
    const __m256 gains = lanes::pair(__m256{}, gain_left, gain_right);
    const __m256i top = _mm256_set1_epi32(0x808080);
    const __m256i next = _mm256_set1_epi32(1 << 24);
    const auto at = [&](std::uint64_t k) { return static_cast<long long>(p + k * step); };
    __m256i odd = _mm256_setr_epi64x(at(1), at(5), at(3), at(7));
    __m256i even = _mm256_setr_epi64x(at(2), at(6), at(4), at(8));
    const __m256i eight_steps = _mm256_set1_epi64x(static_cast<long long>(8 * step));
    for (; j + 8 <= n; j += 8) {
        const std::uint64_t base = (p + step) >> 32;
        if (base + 16 > end) break;
        // Positions and fractions of frames 1 2 5 6 | 3 4 7 8.
        const __m256i pos = _mm256_blend_epi32(_mm256_srli_epi64(odd, 32), even, 0xaa);
        const __m256i frac = _mm256_blend_epi32(odd, _mm256_slli_epi64(even, 32), 0xaa);
        const __m256i bytes = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)));
        const __m256i offset = _mm256_sub_epi32(pos, _mm256_set1_epi32(static_cast<int>(base)));
        const __m256i pick0 = _mm256_or_si256(_mm256_slli_epi32(offset, 24), top);
        const __m256i pick1 = _mm256_add_epi32(pick0, next);
        const __m256 s0 =
            _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(bytes, pick0), 24));
        const __m256 s1 =
            _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(bytes, pick1), 24));
        const __m256 t = _mm256_cvtepi32_ps(_mm256_srli_epi32(frac, 16));
        lanes::add_frames<Store>(out + 2 * j, lanes::interpolate(s0, s1, t), gains);
        odd = _mm256_add_epi64(odd, eight_steps);
        even = _mm256_add_epi64(even, eight_steps);
        p += 8 * step;
    }
    return j;
}
#endif

#if MIX_SIMD && defined(__AVX512VBMI__)
// Sixteen frames a round, for steps below 2: the sixteen frames' bytes lie within 32 bytes from
// the first frame's position; one load takes them (the bytes from end on masked off, which a
// masked load does not touch) and two byte permutes spread s0 and s1 into the top byte of each
// lane, in add_frames' order. Returns the frames done (a multiple of 16, at most n).
template <bool Store>
int voice_frames16(const signed char* data, std::uint64_t& p, std::uint64_t step, float* out, int n,
                   std::uint64_t end, float gain_left, float gain_right) {
    if (step >> 33) return 0;
    int j = 0;
    const __m512 gains = lanes::pair(__m512{}, gain_left, gain_right);
    const __m512i next = _mm512_set1_epi32(1 << 24);
    const auto at = [&](std::uint64_t k) { return static_cast<long long>(p + k * step); };
    // The positions of the frames in the even lanes (0 8 2 10 4 12 6 14) and the odd ones.
    __m512i even = _mm512_setr_epi64(at(1), at(9), at(3), at(11), at(5), at(13), at(7), at(15));
    __m512i odd = _mm512_setr_epi64(at(2), at(10), at(4), at(12), at(6), at(14), at(8), at(16));
    const __m512i sixteen_steps = _mm512_set1_epi64(static_cast<long long>(16 * step));
    for (; j + 16 <= n; j += 16) {
        const std::uint64_t base = (p + step) >> 32;
        const std::uint64_t readable = end - base;
        const __mmask64 inside = readable >= 64 ? ~__mmask64{0} : (__mmask64{1} << readable) - 1;
        const __m512i bytes = _mm512_maskz_loadu_epi8(inside, data + base);
        const __m512i pos = _mm512_mask_blend_epi32(0xaaaa, _mm512_srli_epi64(even, 32), odd);
        const __m512i frac = _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
        const __m512i offset = _mm512_sub_epi32(pos, _mm512_set1_epi32(static_cast<int>(base)));
        const __m512i pick0 = _mm512_slli_epi32(offset, 24);
        const __m512i pick1 = _mm512_add_epi32(pick0, next);
        const __m512 s0 =
            _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_permutexvar_epi8(pick0, bytes), 24));
        const __m512 s1 =
            _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_permutexvar_epi8(pick1, bytes), 24));
        const __m512 t = _mm512_cvtepi32_ps(_mm512_srli_epi32(frac, 16));
        lanes::add_frames<Store>(out + 2 * j, lanes::interpolate(s0, s1, t), gains);
        even = _mm512_add_epi64(even, sixteen_steps);
        odd = _mm512_add_epi64(odd, sixteen_steps);
        p += 16 * step;
    }
    return j;
}
#endif

} // namespace
