#include "mixer/mix_frames.h"

#include "mixer/mix_frames_kernel.h"
#include "mixer/mix_simd.h"
#include "mixer/sdfx_filter.h"

// The schedule is built here with SSE2, two frames a round, and once more in mix_frames_avx.cpp
// with AVX2, four frames a round, three-operand instructions and the filters' double steps in
// one instruction for four lanes. The arithmetic is the same IEEE operations either way, so
// both give the same bits; mix_frames_render takes the AVX2 build where the processor has it.

bool mix_frames_sse2_only = false;

bool mix_frames_available() {
    return MIX_SIMD != 0;
}

bool mix_frames_has_avx() {
    static const bool has = mix_frames_avx_render != nullptr && mix_cpu_has_avx2();
    return has;
}

#if MIX_SIMD
void mix_frames_render(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant,
                       sdfx_delay* b, int frames, std::int16_t* out, int songpos) {
    if (!mix_frames_sse2_only && mix_frames_has_avx())
        mix_frames_avx_render(plan, a, formant, b, frames, out, songpos);
    else
        mix_frames_kernel<2>(plan, a, formant, b, frames, out, songpos);
}

void mix_frames_limit(const float* in, float* out, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) _mm_storeu_ps(out + k, lanes::limit(_mm_loadu_ps(in + k)));
    for (; k < count; ++k) _mm_store_ss(out + k, lanes::limit(_mm_set1_ps(in[k])));
}
#else
void mix_frames_render(const mix_frame_plan&, sdfx_delay*, sdfx_formant*, sdfx_delay*, int,
                       std::int16_t*, int) {}

void mix_frames_limit(const float* in, float* out, int count) {
    for (int k = 0; k < count; ++k) out[k] = sdfx_filter_limit(in[k]);
}
#endif
