#pragma once

#include <cstdint>

#include "mixer/mix_plan.h"
#include "mixer/mixer.h"

// The graph in one pass over the frames. The formant filter's recursion (ten additions, each
// waiting on the one before) sets the pace of the whole graph; everything else can run in its
// shadow if it sits in the same loop. So one loop does, per frame, delay A and the formant
// filter at frame t, and bus B with delay B, the output bus and the 16-bit conversion at frame
// t - lag, once frame t - lag of the formant output is done; the two delays' filters share the
// four lanes of one register. Every value gets the operations of the bus-by-bus order, in the
// same order, so the bits are the same.

struct sdfx_formant;

// Whether this build has the per-frame schedule (not in the scalar build).
bool mix_frames_available();

// Buses bus_a, bus_b and the output bus over frames from the voice buses; out, when not null,
// gets the 16-bit frames. The formant unit takes its next vowel from songpos, as after every
// block.
void mix_frames_render(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant,
                       sdfx_delay* b, int frames, std::int16_t* out, int songpos);

// The schedule's recursions alone, in their order, for benchmarks: the formant filter of a's
// unit and both delays' filters over frames of in (both filters take in as their input), the
// formant's outputs into out and the filters' into lines (four values a frame). Their time is
// the floor under the graph's.
void mix_frames_recursions(sdfx_formant* formant, sdfx_delay* a, sdfx_delay* b, const float* in,
                           float* out, float* lines, int frames);

// One build of the schedule. The AVX2 and AVX-512 builds (mix_frames_avx.cpp,
// mix_frames_avx512.cpp) hold nulls where the file is built without its set; mix_frames_render
// takes the one mix_isa_used names.
struct mix_frames_build {
    void (*render)(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant, sdfx_delay* b,
                   int frames, std::int16_t* out, int songpos);
    void (*recursions)(sdfx_formant* formant, sdfx_delay* a, sdfx_delay* b, const float* in,
                       float* out, float* lines, int frames);
};
extern const mix_frames_build mix_frames_avx2;
extern const mix_frames_build mix_frames_avx512;

// The limiter as the schedule runs it, four lanes at a time, over count values (for tests).
void mix_frames_limit(const float* in, float* out, int count);
