#pragma once

// The header every effect unit begins with. A unit kind puts its own fields behind it, so a
// pointer to the unit is also a pointer to this header.

struct sdfx_unit;

// in and out hold frames x channels interleaved floats; they may be the same buffer.
using sdfx_process_fn = void (*)(sdfx_unit* unit, const float* in, float* out, int frames,
                                 int channels, int songpos);

struct sdfx_unit {
    sdfx_process_fn aux; // always sdfx_nothing; nothing calls it
    sdfx_process_fn process;
};

void sdfx_nothing(sdfx_unit* unit, const float* in, float* out, int frames, int channels,
                  int songpos);
