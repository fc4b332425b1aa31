// The per-frame schedule built once more with AVX-512 (the build gives this file -mavx512f
// -mavx512bw -mavx512dq -mavx512vl -mavx512vbmi on x86-64), with 32 registers, so that the work
// around the recursions spills less: that work eight frames a round in 512-bit registers, the
// recursions four frames a round as with AVX2 (stretch::pipelined_wide; on a loaded Zen 5, the
// graph alone 20.5 against 21.2 time-stamp cycles a frame, a module that plays nothing 2 %
// faster in the whole process). Eight-frame rounds of the recursions too measured slower
// (25.1 against 22.3).
#include "mixer/mix_frames.h"
#include "mixer/mix_simd.h"

#if defined(__AVX512F__) && MIX_SIMD
#include "mixer/mix_frames_kernel.h"

extern const mix_frames_build mix_frames_avx512 = {mix_frames_kernel<4>,
                                                   mix_frames_recursions_kernel<4>};
#else
extern const mix_frames_build mix_frames_avx512 = {nullptr, nullptr};
#endif
