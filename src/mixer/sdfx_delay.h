#pragma once

#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_unit.h"

// Cross-coupled stereo delay: each line is fed with its side's input plus the other line's
// output times a feedback gain, so echoes alternate between the sides. A line input passes
// through one channel of the unit's filter before it is stored.

struct sdfx_delay {
    sdfx_unit unit;
    float* bufferL;      // capacityL floats
    float* bufferR;      // capacityR floats
    int capacityL;       // 1 or more, fixed when made
    int capacityR;       // 1 or more, fixed when made
    int lengthL;         // 1..capacityL: the left line's delay in frames
    int lengthR;         // 1..capacityR
    int writeL;          // 0..lengthL-1: the slot the next frame stores
    int writeR;          // 0..lengthR-1
    int readL;           // 0..lengthL-1: writeL + 1, wrapped: the oldest frame in the line
    int readR;           // 0..lengthR-1: writeR + 1, wrapped
    float wetL;          // gain of the left line's output, any float
    float wetR;          // gain of the right line's output
    float dryL;          // gain of the left input
    float dryR;          // gain of the right input
    float feedbackL;     // right line output into the left line
    float feedbackR;     // left line output into the right line
    sdfx_filter* filter; // filters both lines' inputs, channel 0 left, 1 right
};

// A delay's two sums of a frame, written once over the value type V and its operations O (one
// side's floats in the unit, both sides of frames in the schedule's registers): the output, the
// line's output x wet + the input x dry, and the line's input before the filter, the input +
// feedback x the other line's output.
template <class O, class V>
[[gnu::always_inline]] inline V sdfx_delay_output(V line, V in, V wet, V dry) {
    return O::add(O::mul(line, wet), O::mul(in, dry));
}
template <class O, class V>
[[gnu::always_inline]] inline V sdfx_delay_line_input(V in, V feedback, V other_line) {
    return O::add(in, O::mul(feedback, other_line));
}

// channels is accepted and not used: the unit is always stereo. Lengths below 1 are taken as 1.
sdfx_delay* sdfx_delay_new(int channels, int lengthL, int lengthR, float feedbackL, float feedbackR,
                           float dry, float wet);
// Releases a unit with its lines and filter; the demo never does.
void sdfx_delay_free(sdfx_delay* delay);
void sdfx_delay_set_lengths(sdfx_delay* delay, int lengthL, int lengthR);
void sdfx_delay_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                        int songpos);
