#pragma once

#include "mixer/sdfx_filter.h"
#include "mixer/sdfx_unit.h"

// Cross-coupled stereo delay: each line is fed with its side's input plus the other line's
// output times a feedback gain, so echoes alternate between the sides. A line input passes
// through one channel of the unit's filter before it is stored.

struct sdfx_delay {
    sdfx_unit unit;
    float* bufferL;
    float* bufferR;
    int capacityL;
    int capacityR;
    int lengthL;
    int lengthR;
    int writeL;
    int writeR;
    int readL;
    int readR;
    float wetL;
    float wetR;
    float dryL;
    float dryR;
    float feedbackL; // right line output into the left line
    float feedbackR; // left line output into the right line
    sdfx_filter* filter;
};

// channels is accepted and not used: the unit is always stereo. Lengths below 1 are taken as 1.
sdfx_delay* sdfx_delay_new(int channels, int lengthL, int lengthR, float feedbackL, float feedbackR,
                           float dry, float wet);
// Releases a unit with its lines and filter; the demo never does.
void sdfx_delay_free(sdfx_delay* delay);
void sdfx_delay_set_lengths(sdfx_delay* delay, int lengthL, int lengthR);
void sdfx_delay_process(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                        int songpos);
