#pragma once

#include <cstdint>

// The resampler's plain stretch in wider rounds, for steps below 2, built once with AVX2
// (voice_avx2.cpp) and once with AVX-512 (voice_avx512.cpp), each file compiled with its set on
// x86-64. A round function returns the frames done, a multiple of its round at most n,
// advancing p; the rest is left to the four-frame loop. Store: the frames are the first their
// buffer gets (0 + y x gain is written). Null where the file is built without its set.
using voice_frames_fn = int (*)(const signed char* data, std::uint64_t& p, std::uint64_t step,
                                float* out, int n, std::uint64_t end, float gain_left,
                                float gain_right);
struct voice_wide_fns {
    voice_frames_fn add;
    voice_frames_fn store;
};
extern const voice_wide_fns voice_wide_avx2;
extern const voice_wide_fns voice_wide_avx512;
