// The resampler's wide rounds built with AVX2 (the build gives this file -mavx2 on x86-64).
#include "mixer/voice_wide.h"

#include "mixer/voice_kernel.h"

#if defined(__AVX2__) && MIX_SIMD
extern const voice_wide_fns voice_wide_avx2 = {voice_frames8<false>, voice_frames8<true>};
#else
extern const voice_wide_fns voice_wide_avx2 = {nullptr, nullptr};
#endif
