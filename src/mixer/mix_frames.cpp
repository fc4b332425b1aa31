#include "mixer/mix_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "mixer/mix_simd.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_formant.h"

#if MIX_SIMD
#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif
#endif

// On x86-64 this file is built twice: as itself, with SSE2, and through mix_frames_avx.cpp with
// AVX2, which gives the schedule three-operand instructions, the filters' double steps in one
// instruction for four lanes and four frames a round for the work outside the recursions. The
// arithmetic is the same IEEE operations either way, so both builds give the same bits;
// mix_frames_render takes the AVX2 build where the processor has it.
#if defined(MIX_FRAMES_AVX)
#define MIX_FRAMES_BUILD frames_avx
#else
#define MIX_FRAMES_BUILD frames_sse2
#endif

#if !defined(MIX_FRAMES_AVX)
bool mix_frames_sse2_only = false;

bool mix_frames_available() {
    return MIX_SIMD != 0;
}

#endif

#if MIX_SIMD
namespace {

constexpr int lag = 4; // frames by which bus B follows bus A

inline __m128 load2(const float* p) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}

inline void store2(float* p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
}

inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// sdfx_filter_limit in four lanes: count the thresholds passed and take the count from the
// exponent (exact: a lane that passes one is at least 0.1, so it stays normal after five
// halvings; a lane that passes none is left as it is, not a number included), then clamp. Past
// the last threshold the halved value is above the largest float not above 0.999, so the
// clamp gives +-0.999 exactly there and nowhere else; min and max keep a NaN lane (their
// second operand).
inline __m128 limit(__m128 x) {
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    __m128i k = _mm_castps_si128(_mm_cmpgt_ps(a, _mm_set1_ps(sdfx_limit_thresholds[0])));
    for (int j = 1; j < 5; ++j)
        k = _mm_add_epi32(k,
                          _mm_castps_si128(_mm_cmpgt_ps(a, _mm_set1_ps(sdfx_limit_thresholds[j]))));
    const __m128 halved =
        _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(x), _mm_slli_epi32(k, 23)));
    return _mm_max_ps(_mm_set1_ps(-0.999f), _mm_min_ps(_mm_set1_ps(0.999f), halved));
}

#if defined(__AVX2__)
// limit in eight lanes.
inline __m256 limit8(__m256 x) {
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    __m256i k =
        _mm256_castps_si256(_mm256_cmp_ps(a, _mm256_set1_ps(sdfx_limit_thresholds[0]), _CMP_GT_OQ));
    for (int j = 1; j < 5; ++j)
        k = _mm256_add_epi32(k, _mm256_castps_si256(_mm256_cmp_ps(
                                    a, _mm256_set1_ps(sdfx_limit_thresholds[j]), _CMP_GT_OQ)));
    const __m256 halved =
        _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(x), _mm256_slli_epi32(k, 23)));
    return _mm256_max_ps(_mm256_set1_ps(-0.999f), _mm256_min_ps(_mm256_set1_ps(0.999f), halved));
}
#endif

// s + (m + 1e-21) in double, rounded to float, four lanes.
inline __m128 add_tiny(__m128 s, __m128 m) {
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

// Both delays' filters, lanes A left, A right, B left, B right; without feedback terms, which
// is exact when both amounts are 0 (see sdfx_filter_run).
struct filter_lanes {
    __m128 s0, s1, s2, s3;
    __m128 cutoff1, cutoff2;

    filter_lanes(const sdfx_filter* a, const sdfx_filter* b) {
        auto lanes = [&](int k) {
            return _mm_setr_ps(a->state[0][k], a->state[1][k], b->state[0][k], b->state[1][k]);
        };
        s0 = lanes(0);
        s1 = lanes(1);
        s2 = lanes(2);
        s3 = lanes(3);
        cutoff1 = _mm_setr_ps(a->cutoff1, a->cutoff1, b->cutoff1, b->cutoff1);
        cutoff2 = _mm_setr_ps(a->cutoff2, a->cutoff2, b->cutoff2, b->cutoff2);
    }

    void store(sdfx_filter* a, sdfx_filter* b) const {
        const __m128 s[4] = {s0, s1, s2, s3};
        for (int k = 0; k < 4; ++k) {
            alignas(16) float v[4];
            _mm_store_ps(v, s[k]);
            a->state[0][k] = v[0];
            a->state[1][k] = v[1];
            b->state[0][k] = v[2];
            b->state[1][k] = v[3];
        }
    }

    // One step of every lane for a limited input; lanes outside keep their state.
    template <bool All>
    __m128 step(__m128 x, __m128 keep_new) {
        const __m128 n0 = add_tiny(s0, _mm_mul_ps(cutoff1, _mm_sub_ps(x, s0)));
        const __m128 n1 = _mm_add_ps(s1, _mm_mul_ps(cutoff1, _mm_sub_ps(n0, s1)));
        const __m128 n2 = add_tiny(s2, _mm_mul_ps(cutoff2, _mm_sub_ps(n1, s2)));
        const __m128 n3 = _mm_add_ps(s3, _mm_mul_ps(cutoff2, _mm_sub_ps(n2, s3)));
        if constexpr (All) {
            s0 = n0, s1 = n1, s2 = n2, s3 = n3;
        } else {
            s0 = select(keep_new, n0, s0);
            s1 = select(keep_new, n1, s1);
            s2 = select(keep_new, n2, s2);
            s3 = select(keep_new, n3, s3);
        }
        return _mm_sub_ps(x, n3);
    }
};

// The formant filter, both channels in the lanes of a double vector, in the order of
// formant_step. The newest output stays in a register; the nine before it are read from a ring
// in memory (output n at ring[n % 16] and ring[n % 16 + 16]), leaving the registers to the work
// that runs alongside.
struct formant_lanes {
    sdfx_formant* formant;
    __m128d last;
    __m128d ring[32];
    unsigned n; // outputs so far in this block, plus 16
    __m128d c[formant_poles + 1];

    explicit formant_lanes(sdfx_formant* f) : formant(f), n(16) {
        const double* row = sdfx_formant_row(f);
        for (int k = 0; k < formant_poles; ++k) // memory[k] is output -1 - k
            ring[15 - k] = ring[31 - k] = _mm_setr_pd(f->memory[0][k], f->memory[1][k]);
        last = ring[15];
        for (int k = 0; k <= formant_poles; ++k) c[k] = _mm_set1_pd(row[k]);
    }

    void store() const {
        const __m128d* newest = ring + 16 + (n & 15) - 1;
        for (int k = 0; k < formant_poles; ++k) {
            _mm_storel_pd(&formant->memory[0][k], newest[-k]);
            _mm_storeh_pd(&formant->memory[1][k], newest[-k]);
        }
    }

    // newest and count are last and n, held in registers by the caller for a stretch.
    __m128 step(__m128 x, __m128d& newest, unsigned& count) {
        return _mm_cvtpd_ps(step_scaled(_mm_mul_pd(c[0], _mm_cvtps_pd(x)), newest, count));
    }

    // The step from c0 x, the first term, computed by the caller; the output in double.
    __m128d step_scaled(__m128d scaled, __m128d& newest, unsigned& count) {
        const unsigned at = count & 15;
        const __m128d* older = ring + 16 + at - 1; // older[-k] is memory[k]
        __m128d y = _mm_add_pd(scaled, _mm_mul_pd(c[1], newest));
        for (int k = 1; k < formant_poles; ++k) y = _mm_add_pd(y, _mm_mul_pd(c[k + 1], older[-k]));
        ring[at] = y;
        ring[at + 16] = y;
        newest = y;
        ++count;
        return y;
    }
};

// mix_to_s16 for one frame. A float above the largest float not above 0.9999 is at least
// 0.9999f, so min and max clip exactly where the comparisons in double do.
inline __m128i convert32(__m128 x) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // not a number: silence
    x = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(0.9999f)), _mm_set1_ps(-0.9999f));
    return _mm_cvttps_epi32(_mm_mul_ps(x, _mm_set1_ps(32767.0f)));
}

#if defined(__AVX2__)
// Four frames.
inline __m128i convert8(__m256 x) {
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(0.9999f)), _mm256_set1_ps(-0.9999f));
    const __m256i s = _mm256_cvttps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(32767.0f)));
    return _mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}
#endif

inline __m128i convert(__m128 x) {
    const __m128i s = convert32(x);
    return _mm_packs_epi32(s, s);
}

inline void convert_frame(__m128 x, std::int16_t* out) {
    const int both = _mm_cvtsi128_si32(convert(x));
    std::memcpy(out, &both, sizeof both);
}

// Two frames.
inline void convert_frames(__m128 x, std::int16_t* out) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), convert(x));
}

// One delay's gains and line positions for the block.
struct delay_lanes {
    sdfx_delay* d;
    __m128 wet, dry, feedback;
    int readL, readR, writeL, writeR;

    explicit delay_lanes(sdfx_delay* u)
        : d(u), wet(_mm_setr_ps(u->wetL, u->wetR, 0, 0)), dry(_mm_setr_ps(u->dryL, u->dryR, 0, 0)),
          feedback(_mm_setr_ps(u->feedbackL, u->feedbackR, 0, 0)), readL(u->readL), readR(u->readR),
          writeL(u->writeL), writeR(u->writeR) {}

    // Frames from the positions before one of them wraps, at most n.
    int room(int n) const {
        for (int left :
             {d->lengthL - readL, d->lengthR - readR, d->lengthL - writeL, d->lengthR - writeR})
            n = left < n ? left : n;
        return n;
    }

    void move_on(int n) {
        for (auto [p, length] : {std::pair{&readL, d->lengthL},
                                 {&readR, d->lengthR},
                                 {&writeL, d->lengthL},
                                 {&writeR, d->lengthR}})
            if ((*p += n) == length) *p = 0;
    }

    void store() const {
        d->readL = readL;
        d->readR = readR;
        d->writeL = writeL;
        d->writeR = writeR;
    }
};

struct schedule {
    delay_lanes a, b;
    filter_lanes filters;
    formant_lanes formant;
    const float* into_a = nullptr;
    __m128 gain_a = {};
    const float* into_b[2] = {};
    __m128 gain_b[2] = {};
    float* bus_a = nullptr;
    float* bus_b = nullptr;
    int out_count = 0; // 1..bus_send_count
    const float* out_sources[bus_send_count] = {};
    __m128 out_gains[bus_send_count] = {};
    float* bus_out = nullptr;
    std::int16_t* out = nullptr; // null: no 16-bit output

    // n frames: bus A's at frame t + k, bus B's and the output's at frame t - lag + k.
    // Sends is out_count, fixed for the loop.
    template <bool DoA, bool DoB, int Sends>
    void run(int t, int n) {
        constexpr bool all = DoA && DoB;
        const __m128 zero = _mm_setzero_ps();
        const __m128 lanes_a = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
        const __m128 keep =
            DoA ? lanes_a : _mm_andnot_ps(lanes_a, _mm_castsi128_ps(_mm_set1_epi32(-1)));
        // Everything the loop reads in locals, and the recursive states in registers: the ring
        // stores are vector stores, which may alias anything, so values left in the records
        // would be reloaded every frame, and states kept there would get a store and a reload
        // in their chains.
        filter_lanes f = filters;
        __m128d newest = formant.last;
        unsigned count = formant.n;
        const int ta = 2 * t, tb = 2 * (t - lag);
        const float* const from_a = into_a + ta;
        float* const to_a = bus_a + ta;
        const float* const from_b0 = into_b[0] + tb;
        const float* const from_b1 = into_b[1] + tb;
        float* const to_b = bus_b + tb;
        float* const to_out = bus_out + tb;
        std::int16_t* const out16 = out ? out + tb : nullptr;
        const float* sources[Sends];
        __m128 gains[Sends];
        for (int s = 0; s < Sends; ++s) {
            sources[s] = out_sources[s] + tb;
            gains[s] = out_gains[s];
        }
        const __m128 ga = gain_a, gb0 = gain_b[0], gb1 = gain_b[1];
        const __m128 wa = a.wet, da = a.dry, fa = a.feedback;
        const __m128 wb = b.wet, db = b.dry, fb = b.feedback;
        const float* const a_readL = a.d->bufferL + a.readL;
        const float* const a_readR = a.d->bufferR + a.readR;
        float* const a_writeL = a.d->bufferL + a.writeL;
        float* const a_writeR = a.d->bufferR + a.writeR;
        const float* const b_readL = b.d->bufferL + b.readL;
        const float* const b_readR = b.d->bufferR + b.readR;
        float* const b_writeL = b.d->bufferL + b.writeL;
        float* const b_writeR = b.d->bufferR + b.writeR;
        // The line outputs (result) and the sums stored into the lines before the filter
        // (returned), from the lines' left and right slots: one frame in lanes 0 and 1, or two.
        auto lines = [](__m128 l, __m128 r, __m128 in, __m128 wet, __m128 dry, __m128 feedback,
                        __m128& result) {
            result = _mm_add_ps(_mm_mul_ps(_mm_unpacklo_ps(l, r), wet), _mm_mul_ps(in, dry));
            return _mm_add_ps(in, _mm_mul_ps(feedback, _mm_unpacklo_ps(r, l)));
        };
        auto one = [&](int k) {
            __m128 xa = zero, xb = zero;
            if constexpr (DoA) {
                const __m128 in = _mm_add_ps(zero, _mm_mul_ps(load2(from_a + 2 * k), ga));
                __m128 wet;
                xa = lines(_mm_load_ss(a_readL + k), _mm_load_ss(a_readR + k), in, wa, da, fa, wet);
                store2(to_a + 2 * k, formant.step(wet, newest, count));
            }
            if constexpr (DoB) {
                __m128 in = _mm_add_ps(zero, _mm_mul_ps(load2(from_b0 + 2 * k), gb0));
                in = _mm_add_ps(in, _mm_mul_ps(load2(from_b1 + 2 * k), gb1));
                __m128 wet;
                xb = lines(_mm_load_ss(b_readL + k), _mm_load_ss(b_readR + k), in, wb, db, fb, wet);
                store2(to_b + 2 * k, wet);
                __m128 sum = _mm_add_ps(zero, _mm_mul_ps(load2(sources[0] + 2 * k), gains[0]));
                for (int s = 1; s < Sends; ++s)
                    sum = _mm_add_ps(sum, _mm_mul_ps(load2(sources[s] + 2 * k), gains[s]));
                store2(to_out + 2 * k, sum);
                if (out16) convert_frame(sum, out16 + 2 * k);
            }
            const __m128 y = f.step<all>(limit(_mm_movelh_ps(xa, xb)), keep);
            if constexpr (DoA) {
                _mm_store_ss(a_writeL + k, y);
                _mm_store_ss(a_writeR + k, _mm_shuffle_ps(y, y, 1));
            }
            if constexpr (DoB) {
                _mm_store_ss(b_writeL + k, _mm_movehl_ps(y, y));
                _mm_store_ss(b_writeR + k, _mm_shuffle_ps(y, y, 3));
            }
        };
        // Two frames at a time: the sends, the lines, the limiter, the output bus and the
        // conversion in all four lanes; the recursions frame by frame. Within a stretch no line
        // slot is read after it is written, so reading two frames' slots at once is exact.
        const __m128 wa2 = _mm_movelh_ps(wa, wa), da2 = _mm_movelh_ps(da, da),
                     fa2 = _mm_movelh_ps(fa, fa);
        const __m128 wb2 = _mm_movelh_ps(wb, wb), db2 = _mm_movelh_ps(db, db),
                     fb2 = _mm_movelh_ps(fb, fb);
        auto two = [&](int k) {
            __m128 xa = zero, xb = zero;
            if constexpr (DoA) {
                const __m128 in = _mm_add_ps(zero, _mm_mul_ps(_mm_loadu_ps(from_a + 2 * k), ga));
                __m128 wet;
                xa = limit(lines(load2(a_readL + k), load2(a_readR + k), in, wa2, da2, fa2, wet));
                const __m128 y0 = formant.step(wet, newest, count);
                const __m128 y1 = formant.step(_mm_movehl_ps(wet, wet), newest, count);
                _mm_storeu_ps(to_a + 2 * k, _mm_movelh_ps(y0, y1));
            }
            if constexpr (DoB) {
                __m128 in = _mm_add_ps(zero, _mm_mul_ps(_mm_loadu_ps(from_b0 + 2 * k), gb0));
                in = _mm_add_ps(in, _mm_mul_ps(_mm_loadu_ps(from_b1 + 2 * k), gb1));
                __m128 wet;
                xb = limit(lines(load2(b_readL + k), load2(b_readR + k), in, wb2, db2, fb2, wet));
                _mm_storeu_ps(to_b + 2 * k, wet);
                __m128 sum =
                    _mm_add_ps(zero, _mm_mul_ps(_mm_loadu_ps(sources[0] + 2 * k), gains[0]));
                for (int s = 1; s < Sends; ++s)
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(sources[s] + 2 * k), gains[s]));
                _mm_storeu_ps(to_out + 2 * k, sum);
                if (out16) convert_frames(sum, out16 + 2 * k);
            }
            // Lanes A left, A right, B left, B right, for each of the two frames.
            const __m128 y0 = f.step<all>(_mm_movelh_ps(xa, xb), keep);
            const __m128 y1 = f.step<all>(_mm_movehl_ps(xb, xa), keep);
            const __m128 lo = _mm_unpacklo_ps(y0, y1), hi = _mm_unpackhi_ps(y0, y1);
            if constexpr (DoA) {
                _mm_storel_pi(reinterpret_cast<__m64*>(a_writeL + k), lo);
                _mm_storeh_pi(reinterpret_cast<__m64*>(a_writeR + k), lo);
            }
            if constexpr (DoB) {
                _mm_storel_pi(reinterpret_cast<__m64*>(b_writeL + k), hi);
                _mm_storeh_pi(reinterpret_cast<__m64*>(b_writeR + k), hi);
            }
        };
#if defined(__AVX2__)
        // Four frames a round, the same way in eight lanes.
        auto wide = [](__m128 v) { return _mm256_set_m128(v, v); };
        const __m256 zero8 = _mm256_setzero_ps();
        const __m256 ga8 = wide(ga), gb08 = wide(gb0), gb18 = wide(gb1);
        const __m256 wa8 = wide(wa2), da8 = wide(da2), fa8 = wide(fa2);
        const __m256 wb8 = wide(wb2), db8 = wide(db2), fb8 = wide(fb2);
        __m256 gains8[Sends];
        for (int s = 0; s < Sends; ++s) gains8[s] = wide(gains[s]);
        auto lines4 = [](const float* readL, const float* readR, __m256 in, __m256 wet, __m256 dry,
                         __m256 feedback, __m256& result) {
            const __m128 l = _mm_loadu_ps(readL), r = _mm_loadu_ps(readR);
            const __m256 lines = _mm256_set_m128(_mm_unpackhi_ps(l, r), _mm_unpacklo_ps(l, r));
            const __m256 crossed = _mm256_set_m128(_mm_unpackhi_ps(r, l), _mm_unpacklo_ps(r, l));
            result = _mm256_add_ps(_mm256_mul_ps(lines, wet), _mm256_mul_ps(in, dry));
            return _mm256_add_ps(in, _mm256_mul_ps(feedback, crossed));
        };
        // The two recursions' steps alternate, frame by frame, so that neither waits behind
        // the other's.
        auto four = [&](int k) {
            __m256 xa = zero8, xb = zero8, wet_a = zero8;
            if constexpr (DoA) {
                const __m256 in =
                    _mm256_add_ps(zero8, _mm256_mul_ps(_mm256_loadu_ps(from_a + 2 * k), ga8));
                xa = limit8(lines4(a_readL + k, a_readR + k, in, wa8, da8, fa8, wet_a));
            }
            if constexpr (DoB) {
                __m256 in =
                    _mm256_add_ps(zero8, _mm256_mul_ps(_mm256_loadu_ps(from_b0 + 2 * k), gb08));
                in = _mm256_add_ps(in, _mm256_mul_ps(_mm256_loadu_ps(from_b1 + 2 * k), gb18));
                __m256 wet;
                xb = limit8(lines4(b_readL + k, b_readR + k, in, wb8, db8, fb8, wet));
                _mm256_storeu_ps(to_b + 2 * k, wet);
                __m256 sum = _mm256_add_ps(
                    zero8, _mm256_mul_ps(_mm256_loadu_ps(sources[0] + 2 * k), gains8[0]));
                for (int s = 1; s < Sends; ++s)
                    sum = _mm256_add_ps(
                        sum, _mm256_mul_ps(_mm256_loadu_ps(sources[s] + 2 * k), gains8[s]));
                _mm256_storeu_ps(to_out + 2 * k, sum);
                if (out16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out16 + 2 * k), convert8(sum));
            }
            const __m128 alo = _mm256_castps256_ps128(xa), ahi = _mm256_extractf128_ps(xa, 1);
            const __m128 blo = _mm256_castps256_ps128(xb), bhi = _mm256_extractf128_ps(xb, 1);
            const __m128 wlo = _mm256_castps256_ps128(wet_a), whi = _mm256_extractf128_ps(wet_a, 1);
            // The formant's inputs widened and scaled two frames at a time, its outputs
            // narrowed two at a time: the same operations per value in half the instructions.
            const __m256d c0 = _mm256_broadcast_pd(&formant.c[0]);
            const __m256d x01 = _mm256_mul_pd(c0, _mm256_cvtps_pd(wlo));
            const __m256d x23 = _mm256_mul_pd(c0, _mm256_cvtps_pd(whi));
            __m128d v0 = {}, v1 = {}, v2 = {}, v3 = {};
            if constexpr (DoA) v0 = formant.step_scaled(_mm256_castpd256_pd128(x01), newest, count);
            const __m128 y0 = f.step<all>(_mm_movelh_ps(alo, blo), keep);
            if constexpr (DoA)
                v1 = formant.step_scaled(_mm256_extractf128_pd(x01, 1), newest, count);
            const __m128 y1 = f.step<all>(_mm_movehl_ps(blo, alo), keep);
            if constexpr (DoA) v2 = formant.step_scaled(_mm256_castpd256_pd128(x23), newest, count);
            const __m128 y2 = f.step<all>(_mm_movelh_ps(ahi, bhi), keep);
            if constexpr (DoA)
                v3 = formant.step_scaled(_mm256_extractf128_pd(x23, 1), newest, count);
            const __m128 y3 = f.step<all>(_mm_movehl_ps(bhi, ahi), keep);
            if constexpr (DoA) {
                _mm256_storeu_ps(to_a + 2 * k,
                                 _mm256_set_m128(_mm256_cvtpd_ps(_mm256_set_m128d(v3, v2)),
                                                 _mm256_cvtpd_ps(_mm256_set_m128d(v1, v0))));
                const __m128 p = _mm_unpacklo_ps(y0, y1), q = _mm_unpacklo_ps(y2, y3);
                _mm_storeu_ps(a_writeL + k, _mm_movelh_ps(p, q));
                _mm_storeu_ps(a_writeR + k, _mm_movehl_ps(q, p));
            }
            if constexpr (DoB) {
                const __m128 p = _mm_unpackhi_ps(y0, y1), q = _mm_unpackhi_ps(y2, y3);
                _mm_storeu_ps(b_writeL + k, _mm_movelh_ps(p, q));
                _mm_storeu_ps(b_writeR + k, _mm_movehl_ps(q, p));
            }
        };
        int k = 0;
        for (; k + 4 <= n; k += 4) four(k);
#else
        int k = 0;
#endif
        for (; k + 2 <= n; k += 2) two(k);
        if (k < n) one(k);
        filters = f;
        formant.last = newest;
        formant.n = count;
    }

    // run for each count of sends into the output bus, 1 .. bus_send_count.
    using run_fn = void (schedule::*)(int, int);
    template <bool DoA, bool DoB, std::size_t... S>
    static constexpr std::array<run_fn, sizeof...(S)> runs_for(std::index_sequence<S...>) {
        return {&schedule::run<DoA, DoB, static_cast<int>(S) + 1>...};
    }
    template <bool DoA, bool DoB>
    static constexpr std::array<run_fn, bus_send_count>
        runs = runs_for<DoA, DoB>(std::make_index_sequence<bus_send_count>{});

    // Frames t0 .. t1 - 1 in stretches in which no line position wraps.
    template <bool DoA, bool DoB>
    void span(int t0, int t1) {
        for (int t = t0; t < t1;) {
            int n = t1 - t;
            if (DoA) n = a.room(n);
            if (DoB) n = b.room(n);
            (this->*runs<DoA, DoB>[std::clamp(out_count, 1, bus_send_count) - 1])(t, n);
            if (DoA) a.move_on(n);
            if (DoB) b.move_on(n);
            t += n;
        }
    }
};

} // namespace

namespace MIX_FRAMES_BUILD {

void render(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant, sdfx_delay* b,
            int frames, std::int16_t* out, int songpos) {
    schedule s{delay_lanes(a), delay_lanes(b), filter_lanes(a->filter, b->filter),
               formant_lanes(formant)};
    s.into_a = buses[plan.into_a.source].buffer;
    s.gain_a = _mm_set1_ps(plan.into_a.gain);
    for (int k = 0; k < 2; ++k) {
        s.into_b[k] = buses[plan.into_b[k].source].buffer;
        s.gain_b[k] = _mm_set1_ps(plan.into_b[k].gain);
    }
    s.bus_a = buses[plan.bus_a].buffer;
    s.bus_b = buses[plan.bus_b].buffer;
    s.out_count = plan.out_count;
    for (int k = 0; k < plan.out_count; ++k) {
        s.out_sources[k] = buses[plan.out[k].source].buffer;
        s.out_gains[k] = _mm_set1_ps(plan.out[k].gain);
    }
    s.bus_out = buses[mix_output_bus].buffer;
    s.out = out;

    const int head = frames < lag ? frames : lag;
    s.span<true, false>(0, head);
    s.span<true, true>(lag, frames);
    s.span<false, true>(frames > lag ? frames : lag, frames + lag);

    s.a.store();
    s.b.store();
    s.filters.store(a->filter, b->filter);
    s.formant.store();
    sdfx_formant_end_block(formant, songpos);
}

} // namespace MIX_FRAMES_BUILD

#if !defined(MIX_FRAMES_AVX)
bool mix_frames_has_avx() {
    static const bool has =
        mix_frames_avx_render != nullptr && (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

void mix_frames_render(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant,
                       sdfx_delay* b, int frames, std::int16_t* out, int songpos) {
    if (!mix_frames_sse2_only && mix_frames_has_avx())
        mix_frames_avx_render(plan, a, formant, b, frames, out, songpos);
    else
        frames_sse2::render(plan, a, formant, b, frames, out, songpos);
}

void mix_frames_limit(const float* in, float* out, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) _mm_storeu_ps(out + k, limit(_mm_loadu_ps(in + k)));
    for (; k < count; ++k) _mm_store_ss(out + k, limit(_mm_set1_ps(in[k])));
}
#endif
#elif !defined(MIX_FRAMES_AVX)
bool mix_frames_has_avx() {
    return false;
}

void mix_frames_render(const mix_frame_plan&, sdfx_delay*, sdfx_formant*, sdfx_delay*, int,
                       std::int16_t*, int) {}

void mix_frames_limit(const float* in, float* out, int count) {
    for (int k = 0; k < count; ++k) out[k] = sdfx_filter_limit(in[k]);
}
#endif
