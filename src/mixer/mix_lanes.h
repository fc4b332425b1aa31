#pragma once

// The mixer's vector steps, each written once for every width: W stereo frames, interleaved
// (left, right), in one register, __m128 for one frame (the low two lanes) and two, __m256 for
// four where the file is built with AVX2, __m512 for eight where it is built with AVX-512. Every
// width does the same IEEE operations on each value, so every width gives the same bits. Internal
// linkage: a file built for a wider instruction set gets its own copies, never another file's.

#include "mixer/mix_simd.h"

#if MIX_SIMD
// Every intrinsic is declared whatever the build's instruction set; a file uses only those its
// build has.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "mixer/sdfx_filter.h"

namespace {
namespace lanes {

template <int W>
struct reg {
    using type = __m128;
    using ints = __m128i;
};
#if defined(__AVX2__)
template <>
struct reg<4> {
    using type = __m256;
    using ints = __m256i;
};
#endif
#if defined(__AVX512F__)
template <>
struct reg<8> {
    using type = __m512;
    using ints = __m512i;
};
#endif
template <int W>
using frames = typename reg<W>::type;

// W frames one by one: four float lanes (by_frame), or a pair of doubles (the formant's).
template <int W>
struct quads {
    __m128 v[W];
    __m128& operator[](int i) { return v[i]; }
    const __m128& operator[](int i) const { return v[i]; }
};
template <int W>
struct pairs {
    __m128d v[W];
    __m128d& operator[](int i) { return v[i]; }
    const __m128d& operator[](int i) const { return v[i]; }
};

// The arithmetic, by register type.
inline __m128 add(__m128 a, __m128 b) {
    return _mm_add_ps(a, b);
}
inline __m128d add(__m128d a, __m128d b) {
    return _mm_add_pd(a, b);
}
inline __m128d mul(__m128d a, __m128d b) {
    return _mm_mul_pd(a, b);
}
inline __m128 sub(__m128 a, __m128 b) {
    return _mm_sub_ps(a, b);
}
inline __m128 mul(__m128 a, __m128 b) {
    return _mm_mul_ps(a, b);
}
inline __m128 min(__m128 a, __m128 b) {
    return _mm_min_ps(a, b);
}
inline __m128 max(__m128 a, __m128 b) {
    return _mm_max_ps(a, b);
}
inline __m128 and_not(__m128 a, __m128 b) {
    return _mm_andnot_ps(a, b);
}
inline __m128 unpacklo(__m128 a, __m128 b) {
    return _mm_unpacklo_ps(a, b);
}
inline __m128 unpackhi(__m128 a, __m128 b) {
    return _mm_unpackhi_ps(a, b);
}
inline __m128 splat(__m128, float v) {
    return _mm_set1_ps(v);
}
inline __m128 pair(__m128, float l, float r) {
    return _mm_setr_ps(l, r, l, r);
}
// All ones where a > t.
inline __m128i above(__m128 a, float t) {
    return _mm_castps_si128(_mm_cmpgt_ps(a, _mm_set1_ps(t)));
}
inline __m128i add(__m128i a, __m128i b) {
    return _mm_add_epi32(a, b);
}
// x x 2^(k >> 23 as a signed count), through the exponent.
inline __m128 scale_by_exponent(__m128 x, __m128i k) {
    return _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(x), _mm_slli_epi32(k, 23)));
}
// x where it is a number, 0 where it is not.
inline __m128 numbers(__m128 x) {
    return _mm_and_ps(x, _mm_cmpord_ps(x, x));
}
inline __m128i truncate(__m128 x) {
    return _mm_cvttps_epi32(x);
}

#if defined(__AVX2__)
inline __m256 add(__m256 a, __m256 b) {
    return _mm256_add_ps(a, b);
}
inline __m256 sub(__m256 a, __m256 b) {
    return _mm256_sub_ps(a, b);
}
inline __m256 mul(__m256 a, __m256 b) {
    return _mm256_mul_ps(a, b);
}
inline __m256 min(__m256 a, __m256 b) {
    return _mm256_min_ps(a, b);
}
inline __m256 max(__m256 a, __m256 b) {
    return _mm256_max_ps(a, b);
}
inline __m256 and_not(__m256 a, __m256 b) {
    return _mm256_andnot_ps(a, b);
}
inline __m256 unpacklo(__m256 a, __m256 b) {
    return _mm256_unpacklo_ps(a, b);
}
inline __m256 unpackhi(__m256 a, __m256 b) {
    return _mm256_unpackhi_ps(a, b);
}
inline __m256 splat(__m256, float v) {
    return _mm256_set1_ps(v);
}
inline __m256 pair(__m256, float l, float r) {
    return _mm256_setr_ps(l, r, l, r, l, r, l, r);
}
inline __m256i above(__m256 a, float t) {
    return _mm256_castps_si256(_mm256_cmp_ps(a, _mm256_set1_ps(t), _CMP_GT_OQ));
}
inline __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
inline __m256 scale_by_exponent(__m256 x, __m256i k) {
    return _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(x), _mm256_slli_epi32(k, 23)));
}
inline __m256 numbers(__m256 x) {
    return _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
}
inline __m256i truncate(__m256 x) {
    return _mm256_cvttps_epi32(x);
}
#endif
#if defined(__AVX512F__)
inline __m512 add(__m512 a, __m512 b) {
    return _mm512_add_ps(a, b);
}
inline __m512 sub(__m512 a, __m512 b) {
    return _mm512_sub_ps(a, b);
}
inline __m512 mul(__m512 a, __m512 b) {
    return _mm512_mul_ps(a, b);
}
inline __m512 unpacklo(__m512 a, __m512 b) {
    return _mm512_unpacklo_ps(a, b);
}
inline __m512 unpackhi(__m512 a, __m512 b) {
    return _mm512_unpackhi_ps(a, b);
}
inline __m512 splat(__m512, float v) {
    return _mm512_set1_ps(v);
}
inline __m512 pair(__m512, float l, float r) {
    return _mm512_setr_ps(l, r, l, r, l, r, l, r, l, r, l, r, l, r, l, r);
}
inline __m512 min(__m512 a, __m512 b) {
    return _mm512_min_ps(a, b);
}
inline __m512 max(__m512 a, __m512 b) {
    return _mm512_max_ps(a, b);
}
inline __m512 and_not(__m512 a, __m512 b) {
    return _mm512_andnot_ps(a, b);
}
inline __m512i above(__m512 a, float t) {
    return _mm512_movm_epi32(_mm512_cmp_ps_mask(a, _mm512_set1_ps(t), _CMP_GT_OQ));
}
inline __m512i add(__m512i a, __m512i b) {
    return _mm512_add_epi32(a, b);
}
inline __m512 scale_by_exponent(__m512 x, __m512i k) {
    return _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(x), _mm512_slli_epi32(k, 23)));
}
inline __m512 numbers(__m512 x) {
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x);
}
inline __m512i truncate(__m512 x) {
    return _mm512_cvttps_epi32(x);
}
#endif

// Loads and stores of W frames.
template <int W>
inline frames<W> load(const float* p) {
    if constexpr (W == 1)
        return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
    else if constexpr (W == 2)
        return _mm_loadu_ps(p);
    else if constexpr (W == 4)
        return _mm256_loadu_ps(p);
    else
        return _mm512_loadu_ps(p);
}

template <int W>
inline void store(float* p, frames<W> v) {
    if constexpr (W == 1)
        _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    else if constexpr (W == 2)
        _mm_storeu_ps(p, v);
    else if constexpr (W == 4)
        _mm256_storeu_ps(p, v);
    else
        _mm512_storeu_ps(p, v);
}

// s + (m + 1e-21) in double, rounded to float, four lanes.
[[gnu::always_inline]] inline __m128 add_tiny(__m128 s, __m128 m) {
#if defined(__AVX__)
    const __m256d tiny = _mm256_set1_pd(1e-21);
    return _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_cvtps_pd(s), _mm256_add_pd(_mm256_cvtps_pd(m), tiny)));
#else
    const __m128d tiny = _mm_set1_pd(1e-21);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(s), _mm_add_pd(_mm_cvtps_pd(m), tiny));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)),
                                  _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(m, m)), tiny));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
#endif
}

// The operations of the units' steps (sdfx_limit, sdfx_filter_stages, the delay's sums,
// sdfx_formant_sum) for every register type.
struct ops {
    template <class V>
    [[gnu::always_inline]] static V add(V a, V b) {
        return lanes::add(a, b);
    }
    template <class V>
    [[gnu::always_inline]] static V sub(V a, V b) {
        return lanes::sub(a, b);
    }
    template <class V>
    [[gnu::always_inline]] static V mul(V a, V b) {
        return lanes::mul(a, b);
    }
    [[gnu::always_inline]] static __m128 add_tiny(__m128 s, __m128 m) {
        return lanes::add_tiny(s, m);
    }
    template <class V>
    static V splat(V x, float v) {
        return lanes::splat(x, v);
    }
    template <class V>
    static V magnitude(V x) {
        return and_not(lanes::splat(x, -0.0f), x);
    }
    template <class V>
    static auto above(V a, float t) {
        return lanes::above(a, t);
    }
    template <class V, class I>
    static V scale_by_exponent(V x, I k) {
        return lanes::scale_by_exponent(x, k);
    }
    template <class V>
    static V min(V a, V b) {
        return lanes::min(a, b);
    }
    template <class V>
    static V max(V a, V b) {
        return lanes::max(a, b);
    }
};

template <class V>
[[gnu::always_inline]] inline V limit(V x) {
    return sdfx_limit<ops>(x);
}

// mix_to_s16 before the narrowing: a float above the largest float not above 0.9999 is at least
// 0.9999f, so min and max clip exactly where the comparisons in double do; not a number is
// written as silence.
template <class V>
inline auto s16_values(V x) {
    x = max(min(numbers(x), splat(x, 0.9999f)), splat(x, -0.9999f));
    return truncate(mul(x, splat(x, 32767.0f)));
}

// Eight values (four frames) converted, as eight 16-bit values.
inline __m128i s16_eight(const float* in) {
    return _mm_packs_epi32(s16_values(_mm_loadu_ps(in)), s16_values(_mm_loadu_ps(in + 4)));
}

template <int W>
inline void store_s16(std::int16_t* out, frames<W> x) {
    const auto s = s16_values(x);
    if constexpr (W == 1) {
        const int both = _mm_cvtsi128_si32(_mm_packs_epi32(s, s));
        std::memcpy(out, &both, sizeof both);
    } else if constexpr (W == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(s, s));
    } else if constexpr (W == 4) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
    } else {
        // Narrowed with signed saturation, as the packs above.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtsepi32_epi16(s));
    }
}

// A delay's left and right line outputs for W frames, interleaved (straight) and swapped
// (crossed: right, left), from the lines' read positions.
template <int W>
struct line_pairs {
    frames<W> straight, crossed;
};

template <int W>
inline line_pairs<W> read_lines(const float* left, const float* right) {
    if constexpr (W <= 2) {
        const __m128 l = W == 1 ? _mm_load_ss(left) : load<1>(left);
        const __m128 r = W == 1 ? _mm_load_ss(right) : load<1>(right);
        return {_mm_unpacklo_ps(l, r), _mm_unpacklo_ps(r, l)};
    } else if constexpr (W == 4) {
        const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(right);
        return {_mm256_set_m128(_mm_unpackhi_ps(l, r), _mm_unpacklo_ps(l, r)),
                _mm256_set_m128(_mm_unpackhi_ps(r, l), _mm_unpacklo_ps(r, l))};
    } else {
        const __m512 l = _mm512_castps256_ps512(_mm256_loadu_ps(left));
        const __m512 r = _mm512_castps256_ps512(_mm256_loadu_ps(right));
        // Lane 2i takes frame i of the first operand, lane 2i + 1 frame i of the second.
        const __m512i take =
            _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        return {_mm512_permutex2var_ps(l, take, r), _mm512_permutex2var_ps(r, take, l)};
    }
}

// The two delays' line inputs of each frame as the filters' four lanes: A left, A right, B left,
// B right.
template <int W>
inline quads<W> by_frame(frames<W> a, frames<W> b) {
    if constexpr (W == 1) {
        return {{_mm_movelh_ps(a, b)}};
    } else if constexpr (W == 2) {
        return {{_mm_movelh_ps(a, b), _mm_movehl_ps(b, a)}};
    } else {
        const __m128 alo = _mm256_castps256_ps128(a), ahi = _mm256_extractf128_ps(a, 1);
        const __m128 blo = _mm256_castps256_ps128(b), bhi = _mm256_extractf128_ps(b, 1);
        return {{_mm_movelh_ps(alo, blo), _mm_movehl_ps(blo, alo), _mm_movelh_ps(ahi, bhi),
                 _mm_movehl_ps(bhi, ahi)}};
    }
}

// The filters' outputs of W frames (lanes as by_frame) into the four lines.
template <int W, bool A, bool B>
inline void store_lines(const quads<W>& y, float* aL, float* aR, float* bL, float* bR) {
    if constexpr (W == 1) {
        if constexpr (A) {
            _mm_store_ss(aL, y[0]);
            _mm_store_ss(aR, _mm_shuffle_ps(y[0], y[0], 1));
        }
        if constexpr (B) {
            _mm_store_ss(bL, _mm_movehl_ps(y[0], y[0]));
            _mm_store_ss(bR, _mm_shuffle_ps(y[0], y[0], 3));
        }
    } else if constexpr (W == 2) {
        auto halves = [](__m128 v, float* l, float* r) {
            _mm_storel_pi(reinterpret_cast<__m64*>(l), v);
            _mm_storeh_pi(reinterpret_cast<__m64*>(r), v);
        };
        if constexpr (A) halves(_mm_unpacklo_ps(y[0], y[1]), aL, aR);
        if constexpr (B) halves(_mm_unpackhi_ps(y[0], y[1]), bL, bR);
    } else {
        auto quads = [](__m128 p, __m128 q, float* l, float* r) {
            _mm_storeu_ps(l, _mm_movelh_ps(p, q));
            _mm_storeu_ps(r, _mm_movehl_ps(q, p));
        };
        if constexpr (A) quads(_mm_unpacklo_ps(y[0], y[1]), _mm_unpacklo_ps(y[2], y[3]), aL, aR);
        if constexpr (B) quads(_mm_unpackhi_ps(y[0], y[1]), _mm_unpackhi_ps(y[2], y[3]), bL, bR);
    }
}

// Each frame's pair widened to double and scaled by c (the formant's first term).
template <int W>
inline pairs<W> widen_scaled(frames<W> x, __m128d c) {
    if constexpr (W == 1) {
        return {{_mm_mul_pd(c, _mm_cvtps_pd(x))}};
    } else if constexpr (W == 2) {
        return {{_mm_mul_pd(c, _mm_cvtps_pd(x)), _mm_mul_pd(c, _mm_cvtps_pd(_mm_movehl_ps(x, x)))}};
    } else {
        const __m256d c2 = _mm256_set_m128d(c, c);
        const __m256d lo = _mm256_mul_pd(c2, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
        const __m256d hi = _mm256_mul_pd(c2, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
        return {{_mm256_castpd256_pd128(lo), _mm256_extractf128_pd(lo, 1),
                 _mm256_castpd256_pd128(hi), _mm256_extractf128_pd(hi, 1)}};
    }
}

// W frames from double pairs, rounded to float.
template <int W>
inline frames<W> narrow(const pairs<W>& v) {
    if constexpr (W == 1) {
        return _mm_cvtpd_ps(v[0]);
    } else if constexpr (W == 2) {
        return _mm_movelh_ps(_mm_cvtpd_ps(v[0]), _mm_cvtpd_ps(v[1]));
    } else {
        return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_set_m128d(v[3], v[2])),
                               _mm256_cvtpd_ps(_mm256_set_m128d(v[1], v[0])));
    }
}

} // namespace lanes
} // namespace
#endif
