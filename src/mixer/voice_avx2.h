#pragma once

#include <cstdint>

// The resampler's plain stretch eight frames a round with AVX2 (voice_avx2.cpp, which the build
// compiles with -mavx2 on x86-64), for steps below 2. Returns the frames done, a multiple of 8
// at most n, advancing p; the rest is left to the four-frame loop. Null where the file is built
// without AVX2. Store: the frames are the first their buffer gets (0 + y x gain is written).
using voice_frames8_fn = int (*)(const signed char* data, std::uint64_t& p, std::uint64_t step,
                                 float* out, int n, std::uint64_t end, float gain_left,
                                 float gain_right);
extern const voice_frames8_fn voice_frames8_add;
extern const voice_frames8_fn voice_frames8_store;
