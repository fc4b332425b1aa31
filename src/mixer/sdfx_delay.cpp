/*
 * Runs a stereo delay whose two ring buffers feed each other through a filter. Creation allocates
 * silent lines and places the read positions one slot ahead of the write positions; processing
 * then moves all four positions one slot a frame and keeps them, with the line contents, for the
 * next block. Changing the lengths moves positions only, within the capacity allocated at
 * creation.
 */
#include "mixer/sdfx_delay.h"

#include <cstdlib>

#include "mixer/mix_check.h"

namespace {

int at_least_one(int n) {
    return n < 1 ? 1 : n;
}

// Testing for equality is enough because a position starts below length and moves by one;
// sdfx_delay_set_lengths restores that after a change.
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
        // Both inputs are copied before any output is stored, since in and out may be the same
        // buffer, as when a bus runs its units in place.
        const float inL = in[2 * i], inR = in[2 * i + 1];
        const float lineR = br[d->readR];
        using O = sdfx_float_ops;
        // The outputs are taken before the lines are written: in a one-slot line the read and
        // write slots coincide, and storing first would let the input through undelayed.
        out[2 * i] = sdfx_delay_output<O>(bl[d->readL], inL, d->wetL, d->dryL);
        out[2 * i + 1] = sdfx_delay_output<O>(lineR, inR, d->wetR, d->dryR);
        bl[d->writeL] =
            sdfx_filter_run<Feedback>(sl, sdfx_delay_line_input<O>(inL, d->feedbackL, lineR), c);
        br[d->writeR] = sdfx_filter_run<Feedback>(
            sr, sdfx_delay_line_input<O>(inR, d->feedbackR, bl[d->readL]), c);
        advance(d->readL, d->lengthL);
        advance(d->readR, d->lengthR);
        advance(d->writeL, d->lengthL);
        advance(d->writeR, d->lengthR);
    }
}

} // namespace

sdfx_delay* sdfx_delay_new(int, int lengthL, int lengthR, float feedbackL, float feedbackR,
                           float dry, float wet) {
    auto* result = static_cast<sdfx_delay*>(std::calloc(1, sizeof(sdfx_delay)));
    MIX_CHECK(result);
    result->unit.aux = sdfx_nothing;
    result->unit.process = sdfx_delay_process;
    // Capacities and write positions must be set before sdfx_delay_set_lengths, which clamps to
    // the first and derives the read positions from the second.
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

// The filter and lines go before the struct, which holds the only pointers to them used here.
void sdfx_delay_free(sdfx_delay* delay) {
    if (!delay) return;
    sdfx_filter_free(delay->filter);
    std::free(delay->bufferL);
    std::free(delay->bufferR);
    std::free(delay);
}

// The lines are neither reallocated nor cleared, so audio already stored is still heard after a
// change.
void sdfx_delay_set_lengths(sdfx_delay* delay, int lengthL, int lengthR) {
    // A length below 1 would make the modulo below divide by zero.
    delay->lengthL = at_least_one(lengthL < delay->capacityL ? lengthL : delay->capacityL);
    // With a capacity of 850, a request for 900 gives 850 and a request for 0 gives 1.
    delay->lengthR = at_least_one(lengthR < delay->capacityR ? lengthR : delay->capacityR);
    // The write positions stay; one that is now past the shortened line starts it again.
    if (delay->writeL >= delay->lengthL) delay->writeL = 0;
    if (delay->writeR >= delay->lengthR) delay->writeR = 0;
    // The slot after the write position is the oldest. With length 4, a value stored in slot 0 is
    // read three frames later, when writing has reached slot 3 and (3 + 1) % 4 is 0; with length 1
    // both positions stay 0.
    delay->readL = (delay->writeL + 1) % delay->lengthL;
    delay->readR = (delay->writeR + 1) % delay->lengthR;
}

void sdfx_delay_process(sdfx_unit* unit, const float* in, float* out, int frames, int, int) {
    // The cast holds only while unit is the first member of sdfx_delay.
    auto* d = reinterpret_cast<sdfx_delay*>(unit);
    if (frames <= 0) return;
    // Chosen once a block, so the frame loop carries no test for filter feedback.
    if (sdfx_filter_has_feedback(sdfx_filter_coeffs_of(d->filter)))
        delay_block<true>(d, in, out, frames);
    else
        delay_block<false>(d, in, out, frames);
}
