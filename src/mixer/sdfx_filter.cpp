/*
 * Runs the filter over single samples or interleaved blocks. sdfx_filter_update turns cutoffs and
 * resonances into feedback amounts, and the per-sample code reads only cutoffs and feedbacks, so a
 * changed cutoff or resonance needs that call again. Each channel's history stays in state between
 * calls.
 */
#include "mixer/sdfx_filter.h"

#include <cstdlib>

#include "mixer/mix_check.h"

sdfx_filter* sdfx_filter_new(float cutoff1, float resonance1, float cutoff2, float resonance2) {
    auto* result = static_cast<sdfx_filter*>(std::calloc(1, sizeof(sdfx_filter)));
    MIX_CHECK(result);
    result->unit.aux = sdfx_nothing;
    result->unit.process = sdfx_filter_process;
    result->cutoff1 = cutoff1;
    result->resonance1 = resonance1;
    result->cutoff2 = cutoff2;
    result->resonance2 = resonance2;
    sdfx_filter_update(result);
    return result;
}

void sdfx_filter_free(sdfx_filter* filter) {
    std::free(filter);
}

// For example, cutoff 0.5 and resonance 0.5 give a sum of 0.5 + 0.5 / 0.5 = 1.5 and a feedback of
// 1.2. A cutoff of 1 would divide by zero.
void sdfx_filter_update(sdfx_filter* filter) {
    // The division and the sum in single precision, the factor 0.8 in double.
    const float sum1 = filter->resonance1 + filter->resonance1 / (1.0f - filter->cutoff1);
    const float sum2 = filter->resonance2 + filter->resonance2 / (1.0f - filter->cutoff2);
    filter->feedback1 = static_cast<float>(0.8 * static_cast<double>(sum1));
    filter->feedback2 = static_cast<float>(0.8 * static_cast<double>(sum2));
}

// Uses the general form with feedback terms and shares state with the block path, so single
// samples and blocks continue each other.
float sdfx_filter_sample(sdfx_filter* filter, float x, int channel) {
    const sdfx_filter_coeffs c = sdfx_filter_coeffs_of(filter);
    return sdfx_filter_run<true>(filter->state[channel == 0 ? 0 : 1], x, c);
}

namespace {

template <bool Feedback>
void filter_block(sdfx_filter* f, const float* in, float* out, int frames, int n) {
    const sdfx_filter_coeffs c = sdfx_filter_coeffs_of(f);
    if (n == 2) {
        for (int i = 0; i < frames; ++i) {
            const float l = in[2 * i], r = in[2 * i + 1];
            out[2 * i] = sdfx_filter_run<Feedback>(f->state[0], l, c);
            out[2 * i + 1] = sdfx_filter_run<Feedback>(f->state[1], r, c);
        }
    } else {
        // n is 1 here, as the caller has ruled out 0 and below; the second channel's state is
        // untouched.
        for (int i = 0; i < frames; ++i) out[i] = sdfx_filter_run<Feedback>(f->state[0], in[i], c);
    }
}

} // namespace

void sdfx_filter_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                         int) {
    auto* f = reinterpret_cast<sdfx_filter*>(unit);
    const int n = channels < 2 ? channels : 2;
    if (frames <= 0 || n <= 0) return;
    if (sdfx_filter_has_feedback(sdfx_filter_coeffs_of(f)))
        filter_block<true>(f, in, out, frames, n);
    else
        filter_block<false>(f, in, out, frames, n);
}
