// The per-frame schedule built once more with AVX2 (the build gives this file -mavx2 on x86-64);
// mix_frames_render runs it on processors that have AVX2.
#if defined(__AVX2__) && !defined(ZARIMO_SCALAR)
#define MIX_FRAMES_AVX 1
#include "mixer/mix_frames.cpp"

extern const mix_frames_render_fn mix_frames_avx_render = frames_avx::render;
#else
#include "mixer/mix_frames.h"

extern const mix_frames_render_fn mix_frames_avx_render = nullptr;
#endif
