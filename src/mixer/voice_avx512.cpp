// The resampler's wide rounds built with AVX-512 (the build gives this file -mavx512f
// -mavx512bw -mavx512dq -mavx512vl -mavx512vbmi on x86-64): sixteen frames a round, then the
// eight-frame round for what is left.
#include "mixer/voice_wide.h"

#include "mixer/voice_kernel.h"

#if defined(__AVX512VBMI__) && MIX_SIMD
namespace {

template <bool Store>
int voice_frames16_then_8(const signed char* data, std::uint64_t& p, std::uint64_t step, float* out,
                          int n, std::uint64_t end, float gain_left, float gain_right) {
    const int j = voice_frames16<Store>(data, p, step, out, n, end, gain_left, gain_right);
    return j + voice_frames8<Store>(data, p, step, out + 2 * j, n - j, end, gain_left, gain_right);
}

} // namespace

extern const voice_wide_fns voice_wide_avx512 = {voice_frames16_then_8<false>,
                                                 voice_frames16_then_8<true>};
#else
extern const voice_wide_fns voice_wide_avx512 = {nullptr, nullptr};
#endif
