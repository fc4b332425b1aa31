#include "mixer/voice_avx2.h"

#include "mixer/mix_simd.h"

#if defined(__AVX2__) && MIX_SIMD
#include <immintrin.h>

namespace {

// Eight frames a round with AVX2, for steps below 2: the eight frames' bytes then lie within
// 16 bytes from the first frame's position, which one load takes and two byte shuffles spread
// (s0 and s1 into the top byte of each lane). The lanes hold frames 1 2 5 6 | 3 4 7 8, so that
// the two unpacks give frames 1-4 and 5-8 in order. The same operations per value as the
// four-lane loop. Rounds run while the 16 bytes end at or before end, the first byte past the
// readable ones; returns the frames done (a multiple of 8, at most n).
template <bool Store>
int plain_frames8(const signed char* data, std::uint64_t& p, std::uint64_t step, float* out, int n,
                  std::uint64_t end, float gain_left, float gain_right) {
    if (step >> 33) return 0;
    int j = 0;
    const __m256 gains = _mm256_setr_ps(gain_left, gain_right, gain_left, gain_right, gain_left,
                                        gain_right, gain_left, gain_right);
    const __m256 whole = _mm256_set1_ps(65536.0f);
    const __m256 scale = _mm256_set1_ps(1.0f / 8388608.0f);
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
        const __m256 y = _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(s0, _mm256_sub_ps(whole, t)), _mm256_mul_ps(s1, t)), scale);
        float* o = out + 2 * j;
        _mm256_storeu_ps(o, _mm256_add_ps(Store ? _mm256_setzero_ps() : _mm256_loadu_ps(o),
                                          _mm256_mul_ps(_mm256_unpacklo_ps(y, y), gains)));
        _mm256_storeu_ps(o + 8, _mm256_add_ps(Store ? _mm256_setzero_ps() : _mm256_loadu_ps(o + 8),
                                              _mm256_mul_ps(_mm256_unpackhi_ps(y, y), gains)));
        odd = _mm256_add_epi64(odd, eight_steps);
        even = _mm256_add_epi64(even, eight_steps);
        p += 8 * step;
    }
    return j;
}

} // namespace

extern const voice_frames8_fn voice_frames8_add = plain_frames8<false>;
extern const voice_frames8_fn voice_frames8_store = plain_frames8<true>;
#else
extern const voice_frames8_fn voice_frames8_add = nullptr;
extern const voice_frames8_fn voice_frames8_store = nullptr;
#endif
