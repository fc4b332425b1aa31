// The per-frame schedule built once more with AVX2 (the build gives this file -mavx2 on x86-64),
// four frames a round; mix_frames_render runs it on processors that have AVX2.
#include "mixer/mix_frames.h"
#include "mixer/mix_simd.h"

#if defined(__AVX2__) && MIX_SIMD
#include "mixer/mix_frames_kernel.h"

extern const mix_frames_build mix_frames_avx2 = {mix_frames_kernel<4>,
                                                 mix_frames_recursions_kernel<4>};
#else
extern const mix_frames_build mix_frames_avx2 = {nullptr, nullptr};
#endif
