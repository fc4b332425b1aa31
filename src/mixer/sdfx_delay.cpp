#include "mixer/sdfx_delay.h"

#include <cstdlib>
#include <initializer_list>

#include "mixer/mix_check.h"

namespace {

int at_least_one(int n) {
    return n < 1 ? 1 : n;
}

void advance(int& position, int length) {
    if (++position == length) position = 0;
}

// The frame as written: the right line's input reads the left line after the left store, which
// matters only for a one-slot left line.
template <bool Feedback>
void delay_block(sdfx_delay* d, const float* in, float* out, int frames) {
    float* const bl = d->bufferL;
    float* const br = d->bufferR;
    const sdfx_filter_coeffs c = sdfx_filter_coeffs_of(d->filter);
    float* const sl = d->filter->state[0];
    float* const sr = d->filter->state[1];
    for (int i = 0; i < frames; ++i) {
        const float inL = in[2 * i], inR = in[2 * i + 1];
        const float lineR = br[d->readR];
        out[2 * i] = bl[d->readL] * d->wetL + inL * d->dryL;
        out[2 * i + 1] = lineR * d->wetR + inR * d->dryR;
        bl[d->writeL] = sdfx_filter_run<Feedback>(sl, inL + d->feedbackL * lineR, c);
        br[d->writeR] = sdfx_filter_run<Feedback>(sr, inR + d->feedbackR * bl[d->readL], c);
        advance(d->readL, d->lengthL);
        advance(d->readR, d->lengthR);
        advance(d->writeL, d->lengthL);
        advance(d->writeR, d->lengthR);
    }
}

#if defined(__SSE2__)
inline __m128 load_pair(const float* p) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}

inline void store_pair(float* p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
}

void move_on(int& position, int n, int length) {
    position += n;
    if (position == length) position = 0;
}

template <bool Feedback>
void delay_stretches(sdfx_delay* d, const float* in, float* out, int frames) {
    alignas(16) float x[2 * sdfx_delay_stretch_max];
    sdfx_filter_pair f = sdfx_filter_pair_load(d->filter);
    while (frames > 0) {
        const int n = sdfx_delay_stretch_frames(d, frames);
        const sdfx_delay_stretch s = sdfx_delay_feed(d, in, out, x, n);
        for (int j = 0; j < n; ++j) sdfx_delay_settle<Feedback>(f, s, x, j);
        in += 2 * n;
        out += 2 * n;
        frames -= n;
    }
    sdfx_filter_pair_store(f, d->filter);
}
#endif

template <bool Feedback>
void delay_run(sdfx_delay* d, const float* in, float* out, int frames) {
#if defined(__SSE2__)
    if (sdfx_delay_stretches_fit(d)) {
        delay_stretches<Feedback>(d, in, out, frames);
        return;
    }
#endif
    delay_block<Feedback>(d, in, out, frames);
}

} // namespace

sdfx_delay* sdfx_delay_new(int, int lengthL, int lengthR, float feedbackL, float feedbackR,
                           float dry, float wet) {
    auto* result = static_cast<sdfx_delay*>(std::calloc(1, sizeof(sdfx_delay)));
    MIX_CHECK(result);
    result->unit.aux = sdfx_nothing;
    result->unit.process = sdfx_delay_process;
    result->capacityL = at_least_one(lengthL);
    result->capacityR = at_least_one(lengthR);
    result->bufferL = static_cast<float*>(std::calloc(result->capacityL, sizeof(float)));
    MIX_CHECK(result->bufferL);
    result->bufferR = static_cast<float*>(std::calloc(result->capacityR, sizeof(float)));
    MIX_CHECK(result->bufferR);
    result->writeL = 0;
    result->writeR = 0;
    result->wetL = result->wetR = wet;
    result->dryL = result->dryR = dry;
    result->feedbackL = feedbackL;
    result->feedbackR = feedbackR;
    sdfx_delay_set_lengths(result, lengthL, lengthR);
    result->filter = sdfx_filter_new(0.01f, 0.0f, 0.12f, 0.0f);
    return result;
}

void sdfx_delay_free(sdfx_delay* delay) {
    if (!delay) return;
    sdfx_filter_free(delay->filter);
    std::free(delay->bufferL);
    std::free(delay->bufferR);
    std::free(delay);
}

void sdfx_delay_set_lengths(sdfx_delay* delay, int lengthL, int lengthR) {
    // A length below 1 would make the modulo below divide by zero.
    delay->lengthL = at_least_one(lengthL < delay->capacityL ? lengthL : delay->capacityL);
    delay->lengthR = at_least_one(lengthR < delay->capacityR ? lengthR : delay->capacityR);
    // The write positions stay; one that is now past the shortened line starts it again.
    if (delay->writeL >= delay->lengthL) delay->writeL = 0;
    if (delay->writeR >= delay->lengthR) delay->writeR = 0;
    delay->readL = (delay->writeL + 1) % delay->lengthL;
    delay->readR = (delay->writeR + 1) % delay->lengthR;
}

void sdfx_delay_process(sdfx_unit* unit, const float* in, float* out, int frames, int, int) {
    auto* d = reinterpret_cast<sdfx_delay*>(unit);
    if (frames <= 0) return;
    if (sdfx_filter_has_feedback(sdfx_filter_coeffs_of(d->filter)))
        delay_run<true>(d, in, out, frames);
    else
        delay_run<false>(d, in, out, frames);
}

#if defined(__SSE2__)
int sdfx_delay_stretch_frames(const sdfx_delay* d, int frames) {
    int n = frames < sdfx_delay_stretch_max ? frames : sdfx_delay_stretch_max;
    for (int limit : {d->lengthL - d->readL, d->lengthR - d->readR, d->lengthL - d->writeL,
                      d->lengthR - d->writeR, d->lengthL - 1, d->lengthR - 1})
        n = limit < n ? limit : n;
    return n;
}

sdfx_delay_stretch sdfx_delay_feed(sdfx_delay* d, const float* in, float* out, float* x, int n) {
    const float* lineL = d->bufferL + d->readL;
    const float* lineR = d->bufferR + d->readR;
    const __m128 wet = _mm_setr_ps(d->wetL, d->wetR, d->wetL, d->wetR);
    const __m128 dry = _mm_setr_ps(d->dryL, d->dryR, d->dryL, d->dryR);
    const __m128 feedback = _mm_setr_ps(d->feedbackL, d->feedbackR, d->feedbackL, d->feedbackR);
    int j = 0;
    for (; j + 1 < n; j += 2) {
        const __m128 l = load_pair(lineL + j), r = load_pair(lineR + j);
        const __m128 lines = _mm_unpacklo_ps(l, r);   // left and right line outputs, two frames
        const __m128 crossed = _mm_unpacklo_ps(r, l); // the same, sides swapped
        const __m128 v = _mm_loadu_ps(in + 2 * j);
        _mm_storeu_ps(x + 2 * j, sdfx_limit_pair(_mm_add_ps(v, _mm_mul_ps(feedback, crossed))));
        _mm_storeu_ps(out + 2 * j, _mm_add_ps(_mm_mul_ps(lines, wet), _mm_mul_ps(v, dry)));
    }
    if (j < n) {
        const __m128 lines = _mm_unpacklo_ps(_mm_load_ss(lineL + j), _mm_load_ss(lineR + j));
        const __m128 crossed = _mm_unpacklo_ps(_mm_load_ss(lineR + j), _mm_load_ss(lineL + j));
        const __m128 v = load_pair(in + 2 * j);
        store_pair(x + 2 * j, sdfx_limit_pair(_mm_add_ps(v, _mm_mul_ps(feedback, crossed))));
        store_pair(out + 2 * j, _mm_add_ps(_mm_mul_ps(lines, wet), _mm_mul_ps(v, dry)));
    }
    const sdfx_delay_stretch s = {d->bufferL + d->writeL, d->bufferR + d->writeR, n};
    move_on(d->readL, n, d->lengthL);
    move_on(d->readR, n, d->lengthR);
    move_on(d->writeL, n, d->lengthL);
    move_on(d->writeR, n, d->lengthR);
    return s;
}
#endif
