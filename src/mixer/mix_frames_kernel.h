#pragma once

// The per-frame schedule of the graph (see mix_frames.h), written once for every width: a file
// that includes this header and is built for an instruction set instantiates
// mix_frames_kernel<Widest> with the widest round it has, 2 frames with SSE2, 4 with AVX2.
// Internal linkage, so that each such file keeps its own copies.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "mixer/mix_lanes.h"
#include "mixer/mix_plan.h"
#include "mixer/sdfx_delay.h"
#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_formant.h"

#if MIX_SIMD
namespace {

// Frames by which bus B follows bus A: a round, and one more for the pipelined round's work
// ahead of the recursions. With AVX-512 that work runs eight frames a round (wide_ahead).
#if defined(__AVX512F__)
inline constexpr bool wide_ahead = true;
inline constexpr int lag = 16;
#else
inline constexpr bool wide_ahead = false;
inline constexpr int lag = 8;
#endif

inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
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
    [[gnu::always_inline]] __m128 step(__m128 x, __m128 keep_new) {
        __m128 n0 = s0, n1 = s1, n2 = s2, n3 = s3;
        const __m128 none{};
        const __m128 y =
            sdfx_filter_stages<false, lanes::ops>(n0, n1, n2, n3, x, cutoff1, none, cutoff2, none);
        if constexpr (All) {
            s0 = n0, s1 = n1, s2 = n2, s3 = n3;
        } else {
            s0 = select(keep_new, n0, s0);
            s1 = select(keep_new, n1, s1);
            s2 = select(keep_new, n2, s2);
            s3 = select(keep_new, n3, s3);
        }
        return y;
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

    // One step from c0 x, the first term, computed by the caller; the output in double. newest
    // and count are last and n, held in registers by the caller for a stretch.
    [[gnu::always_inline]] __m128d step_scaled(__m128d scaled, __m128d& newest, unsigned& count) {
        const unsigned at = count & 15;
        const __m128d* older = ring + 16 + at - 1; // older[-k] is memory[k]
        const __m128d y = sdfx_formant_sum<lanes::ops>(
            scaled, c, [&](int k) { return k == 0 ? newest : older[-k]; });
        ring[at] = y;
        ring[at + 16] = y;
        newest = y;
        ++count;
        return y;
    }
};

// One delay's line positions for the block.
struct delay_lanes {
    sdfx_delay* d;
    int readL, readR, writeL, writeR;

    explicit delay_lanes(sdfx_delay* u)
        : d(u), readL(u->readL), readR(u->readR), writeL(u->writeL), writeR(u->writeR) {}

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

// The buses and gains the plan names, for one block.
struct block_buses {
    const float* into_a;
    float gain_a;
    const float* into_b[2];
    float gain_b[2];
    float* bus_a;
    float* bus_b;
    int out_count; // 1..bus_send_count
    const float* out_sources[bus_send_count];
    float out_gains[bus_send_count];
    float* bus_out;
    std::int16_t* out; // null: no 16-bit output
};

// The gains are read from the buses as built, so that a gain changed after mix_init is heard
// as the bus-by-bus order would make it (the plan's sends are the buses' sends, slot for slot).
inline block_buses buses_of(const mix_frame_plan& plan, std::int16_t* out) {
    const bus_send* sends_a = buses[plan.bus_a].sends;
    const bus_send* sends_b = buses[plan.bus_b].sends;
    const bus_send* sends_out = buses[mix_output_bus].sends;
    block_buses x{};
    x.into_a = buses[plan.into_a.source].buffer;
    x.gain_a = sends_a[0].gain;
    for (int k = 0; k < 2; ++k) {
        x.into_b[k] = buses[plan.into_b[k].source].buffer;
        x.gain_b[k] = sends_b[k].gain;
    }
    x.bus_a = buses[plan.bus_a].buffer;
    x.bus_b = buses[plan.bus_b].buffer;
    x.out_count = plan.out_count;
    for (int k = 0; k < plan.out_count; ++k) {
        x.out_sources[k] = buses[plan.out[k].source].buffer;
        x.out_gains[k] = sends_out[k].gain;
    }
    x.bus_out = buses[mix_output_bus].buffer;
    x.out = out;
    return x;
}

// One delay's gains and its lines at a stretch's first frame.
struct delay_frame {
    float wetL, wetR, dryL, dryR, feedbackL, feedbackR;
    const float* readL;
    const float* readR;
    float* writeL;
    float* writeR;

    explicit delay_frame(const delay_lanes& l)
        : wetL(l.d->wetL), wetR(l.d->wetR), dryL(l.d->dryL), dryR(l.d->dryR),
          feedbackL(l.d->feedbackL), feedbackR(l.d->feedbackR), readL(l.d->bufferL + l.readL),
          readR(l.d->bufferR + l.readR), writeL(l.d->bufferL + l.writeL),
          writeR(l.d->bufferR + l.writeR) {}

    // For W frames from frame k of the stretch: the line outputs mixed with the input (wet)
    // and, returned, the sums stored into the lines before the filter.
    template <int W>
    [[gnu::always_inline]] lanes::frames<W> inputs(int k, lanes::frames<W> in,
                                                   lanes::frames<W>& wet) const {
        using lanes::add, lanes::mul, lanes::pair;
        const lanes::line_pairs<W> lines = lanes::read_lines<W>(readL + k, readR + k);
        wet = sdfx_delay_output<lanes::ops>(lines.straight, in, pair(in, wetL, wetR),
                                            pair(in, dryL, dryR));
        return sdfx_delay_line_input<lanes::ops>(in, pair(in, feedbackL, feedbackR), lines.crossed);
    }
};

// One stretch of frames in which no line position wraps: bus A's at frame t + k, bus B's and
// the output's at frame t - lag + k. Sends is the count of sends into the output bus. The
// record lives in the caller's frame and never escapes it, so that it is held in registers:
// the ring stores are vector stores, which may alias anything, so values left in the
// schedule's records would be reloaded every frame, and states kept there would get a store
// and a reload in their chains.
template <bool DoA, bool DoB, int Sends>
struct stretch {
    static constexpr bool all = DoA && DoB;
    filter_lanes f;
    __m128d newest;
    unsigned count;
    formant_lanes& formant;
    delay_frame a, b;
    __m128 keep; // the filters' lanes that step: A's, B's or all
    const float* from_a;
    float* to_a;
    const float* from_b0;
    const float* from_b1;
    float* to_b;
    float* to_out;
    std::int16_t* out16;
    const float* sources[Sends];
    float gains[Sends];
    float gain_a, gain_b0, gain_b1;

    stretch(const block_buses& x, const delay_lanes& da, const delay_lanes& db,
            const filter_lanes& filters, formant_lanes& fl, int t)
        : f(filters), newest(fl.last), count(fl.n), formant(fl), a(da), b(db) {
        const __m128 lanes_a = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
        keep = DoA ? lanes_a : _mm_andnot_ps(lanes_a, _mm_castsi128_ps(_mm_set1_epi32(-1)));
        const int ta = 2 * t, tb = 2 * (t - lag);
        from_a = x.into_a + ta;
        to_a = x.bus_a + ta;
        from_b0 = x.into_b[0] + tb;
        from_b1 = x.into_b[1] + tb;
        to_b = x.bus_b + tb;
        to_out = x.bus_out + tb;
        out16 = x.out ? x.out + tb : nullptr;
        for (int s = 0; s < Sends; ++s) {
            sources[s] = x.out_sources[s] + tb;
            gains[s] = x.out_gains[s];
        }
        gain_a = x.gain_a;
        gain_b0 = x.gain_b[0];
        gain_b1 = x.gain_b[1];
    }

    // The output bus: its sends added in order, the first into 0.
    template <int W>
    [[gnu::always_inline]] lanes::frames<W> output(int k) const {
        using lanes::add, lanes::mul, lanes::load, lanes::splat;
        const lanes::frames<W> zero{};
        lanes::frames<W> sum = add(zero, mul(load<W>(sources[0] + 2 * k), splat(zero, gains[0])));
        for (int s = 1; s < Sends; ++s)
            sum = add(sum, mul(load<W>(sources[s] + 2 * k), splat(zero, gains[s])));
        return sum;
    }

    // What the recursions of W frames take from the work before them: the filters' limited
    // inputs of both delays and delay A's output, which the formant filters.
    template <int W>
    struct ahead {
        lanes::frames<W> xa, xb, wet_a;
    };

    // The work before the recursions for W frames from frame k: the sends, the lines, the
    // limiter, the output bus and the conversion, W frames at a time. Within a stretch no line
    // slot is read after it is written, and the lines are read ahead of the slots the frames
    // before k write (the read position is the write position plus one), so reading the slots
    // of W frames at once, and before the recursions of the frames before them, is exact.
    template <int W>
    [[gnu::always_inline]] ahead<W> before(int k) {
        using V = lanes::frames<W>;
        using lanes::add, lanes::mul, lanes::load, lanes::splat, lanes::store;
        const V zero{};
        ahead<W> h{zero, zero, zero};
        if constexpr (DoA) {
            const V in = add(zero, mul(load<W>(from_a + 2 * k), splat(zero, gain_a)));
            h.xa = lanes::limit(a.inputs<W>(k, in, h.wet_a));
        }
        if constexpr (DoB) {
            V in = add(zero, mul(load<W>(from_b0 + 2 * k), splat(zero, gain_b0)));
            in = add(in, mul(load<W>(from_b1 + 2 * k), splat(zero, gain_b1)));
            V wet_b;
            h.xb = lanes::limit(b.inputs<W>(k, in, wet_b));
            store<W>(to_b + 2 * k, wet_b);
            const V sum = output<W>(k);
            store<W>(to_out + 2 * k, sum);
            if (out16) lanes::store_s16<W>(out16 + 2 * k, sum);
        }
        return h;
    }

    // The recursions of W frames from frame k, frame by frame, and their stores.
    template <int W>
    [[gnu::always_inline]] void recursions(int k, const ahead<W>& h) {
        // The formant's and the filters' steps alternate, frame by frame, so that neither
        // recursion waits behind the other's. Unrolled before the compiler splits the frames'
        // arrays into registers; left as a loop they go through the stack (3 % slower).
        const lanes::pairs<W> scaled = lanes::widen_scaled<W>(h.wet_a, formant.c[0]);
        const lanes::quads<W> x = lanes::by_frame<W>(h.xa, h.xb);
        lanes::pairs<W> v{};
        lanes::quads<W> y;
// GCC 12 sees the unrolled copies past W, which never run, as reads outside the arrays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC unroll 4
        for (int i = 0; i < W; ++i) {
            if constexpr (DoA) v[i] = formant.step_scaled(scaled[i], newest, count);
            y[i] = f.step<all>(x[i], keep);
        }
#pragma GCC diagnostic pop
        if constexpr (DoA) lanes::store<W>(to_a + 2 * k, lanes::narrow<W>(v));
        lanes::store_lines<W, DoA, DoB>(y, a.writeL + k, a.writeR + k, b.writeL + k, b.writeR + k);
    }

    template <int W>
    [[gnu::always_inline]] void frames_at(int k) {
        recursions<W>(k, before<W>(k));
    }

    // Frames k .. n - 1 in rounds of W, software-pipelined: the work before the recursions of
    // a round is done beside the recursions of the round before, so that the adders the
    // recursions wait on are not taken by it. Returns where it stopped (fewer than W frames
    // left). Bus B reads bus A one round ahead of A's newest frame, which the lag leaves room for.
    template <int W>
    [[gnu::always_inline]] int pipelined(int k, int n) {
        if (k + 2 * W > n) return k;
        ahead<W> h = before<W>(k);
        for (; k + 2 * W <= n; k += W) {
            const ahead<W> next = before<W>(k + W);
            recursions<W>(k, h);
            h = next;
        }
        recursions<W>(k, h);
        return k + W;
    }

#if defined(__AVX512F__)
    // As pipelined<4>, with the work before the recursions eight frames a round in 512-bit
    // registers: half its instructions, beside the same recursions (two rounds of four, whose
    // registers are 128-bit whatever the width), issued between the two (about 1 % faster than
    // before both, near the noise; splitting it, bus A's part before and B's between, with a
    // lag of 12, was 4 % slower in the whole process). Bus B reads bus A up to the frame before
    // A's newest, which the lag of 16 leaves room for.
    static ahead<4> half(const ahead<8>& h, int i) {
        auto part = [i](__m512 v) {
            return i == 0 ? _mm512_castps512_ps256(v) : _mm512_extractf32x8_ps(v, 1);
        };
        return {part(h.xa), part(h.xb), part(h.wet_a)};
    }

    [[gnu::always_inline]] int pipelined_wide(int k, int n) {
        if (k + 16 > n) return k;
        ahead<8> h = before<8>(k);
        for (; k + 16 <= n; k += 8) {
            recursions<4>(k, half(h, 0));
            const ahead<8> next = before<8>(k + 8);
            recursions<4>(k + 4, half(h, 1));
            h = next;
        }
        recursions<4>(k, half(h, 0));
        recursions<4>(k + 4, half(h, 1));
        return k + 8;
    }
#endif
};

template <int Widest>
struct schedule {
    block_buses x;
    delay_lanes a, b;
    filter_lanes filters;
    formant_lanes formant;

    // n frames from frame t, the widest rounds first.
    template <bool DoA, bool DoB, int Sends>
    void run(int t, int n) {
        stretch<DoA, DoB, Sends> s(x, a, b, filters, formant, t);
        int k = 0;
#if defined(__AVX512F__)
        k = s.pipelined_wide(k, n);
#endif
        k = s.template pipelined<Widest>(k, n);
        if constexpr (Widest >= 4)
            for (; k + 4 <= n; k += 4) s.template frames_at<4>(k);
        for (; k + 2 <= n; k += 2) s.template frames_at<2>(k);
        if (k < n) s.template frames_at<1>(k);
        filters = s.f;
        formant.last = s.newest;
        formant.n = s.count;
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
            (this->*runs<DoA, DoB>[std::clamp(x.out_count, 1, bus_send_count) - 1])(t, n);
            if (DoA) a.move_on(n);
            if (DoB) b.move_on(n);
            t += n;
        }
    }
};

// Buses A, B and the output over the block: A alone for the first lag frames, then A at frame
// t with B and the output at t - lag, then B and the output alone for the last lag frames.
template <int Widest>
void mix_frames_kernel(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant,
                       sdfx_delay* b, int frames, std::int16_t* out, int songpos) {
    schedule<Widest> s{buses_of(plan, out), delay_lanes(a), delay_lanes(b),
                       filter_lanes(a->filter, b->filter), formant_lanes(formant)};
    const int head = frames < lag ? frames : lag;
    s.template span<true, false>(0, head);
    s.template span<true, true>(lag, frames);
    s.template span<false, true>(frames > lag ? frames : lag, frames + lag);
    s.a.store();
    s.b.store();
    s.filters.store(a->filter, b->filter);
    s.formant.store();
    sdfx_formant_end_block(formant, songpos);
}

// The recursions of mix_frames_kernel alone, in their order, over frames of in (see
// mix_frames_recursions).
template <int Widest>
void mix_frames_recursions_kernel(sdfx_formant* formant, sdfx_delay* a, sdfx_delay* b,
                                  const float* in, float* out, float* lines, int frames) {
    using V = lanes::frames<Widest>;
    filter_lanes f(a->filter, b->filter);
    formant_lanes fl(formant);
    __m128d newest = fl.last;
    unsigned count = fl.n;
    const __m128 keep = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int k = 0; k + Widest <= frames; k += Widest) {
        const V x = lanes::load<Widest>(in + 2 * k);
        const lanes::pairs<Widest> scaled = lanes::widen_scaled<Widest>(x, fl.c[0]);
        const lanes::quads<Widest> q = lanes::by_frame<Widest>(x, x);
        lanes::pairs<Widest> v{};
#pragma GCC unroll 4
        for (int i = 0; i < Widest; ++i) {
            v[i] = fl.step_scaled(scaled[i], newest, count);
            _mm_storeu_ps(lines + 4 * (k + i), f.step<true>(q[i], keep));
        }
        lanes::store<Widest>(out + 2 * k, lanes::narrow<Widest>(v));
    }
    fl.last = newest;
    fl.n = count;
    f.store(a->filter, b->filter);
    fl.store();
}

} // namespace
#endif
