// The resampler's wide rounds built with AVX-512 (the build gives this file -mavx512f
// -mavx512bw -mavx512dq -mavx512vl on x86-64): the eight-frame round with 32 registers.
#include "mixer/voice_wide.h"

#include "mixer/voice_kernel.h"

#if defined(__AVX512F__) && MIX_SIMD
extern const voice_wide_fns voice_wide_avx512 = {voice_frames8<false>, voice_frames8<true>};
#else
extern const voice_wide_fns voice_wide_avx512 = {nullptr, nullptr};
#endif
