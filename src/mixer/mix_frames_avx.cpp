// The per-frame schedule built once more with AVX (the build gives this file -mavx on x86-64);
// mix_frames_render runs it on processors that have AVX.
#if defined(__AVX__) && !defined(ZARIMO_SCALAR)
#define MIX_FRAMES_AVX 1
#include "mixer/mix_frames.cpp"

extern const mix_frames_render_fn mix_frames_avx_render = frames_avx::render;
#else
#include "mixer/mix_frames.h"

extern const mix_frames_render_fn mix_frames_avx_render = nullptr;
#endif
