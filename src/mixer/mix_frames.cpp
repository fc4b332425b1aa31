#include "mixer/mix_frames.h"

#include "mixer/mix_frames_kernel.h"
#include "mixer/mix_simd.h"
#include "mixer/sdfx_filter.h"

// The schedule is built here with SSE2, two frames a round, once more in mix_frames_avx.cpp
// with AVX2, four frames a round, three-operand instructions and the filters' double steps in
// one instruction for four lanes, and in mix_frames_avx512.cpp with AVX-512's 32 registers.
// The arithmetic is the same IEEE operations every way, so all give the same bits;
// mix_frames_render takes the widest the processor runs.

bool mix_frames_available() {
    return MIX_SIMD != 0;
}

#if MIX_SIMD
namespace {

constexpr mix_frames_build sse2_build = {mix_frames_kernel<2>, mix_frames_recursions_kernel<2>};

const mix_frames_build& used_build() {
    switch (mix_isa_used()) {
    case mix_isa::avx512:
        return mix_frames_avx512;
    case mix_isa::avx2:
        return mix_frames_avx2;
    default:
        return sse2_build;
    }
}

} // namespace

void mix_frames_render(const mix_frame_plan& plan, sdfx_delay* a, sdfx_formant* formant,
                       sdfx_delay* b, int frames, std::int16_t* out, int songpos) {
    used_build().render(plan, a, formant, b, frames, out, songpos);
}

void mix_frames_recursions(sdfx_formant* formant, sdfx_delay* a, sdfx_delay* b, const float* in,
                           float* out, float* lines, int frames) {
    used_build().recursions(formant, a, b, in, out, lines, frames);
}

void mix_frames_limit(const float* in, float* out, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) _mm_storeu_ps(out + k, lanes::limit(_mm_loadu_ps(in + k)));
    for (; k < count; ++k) _mm_store_ss(out + k, lanes::limit(_mm_set1_ps(in[k])));
}
#else
void mix_frames_render(const mix_frame_plan&, sdfx_delay*, sdfx_formant*, sdfx_delay*, int,
                       std::int16_t*, int) {}

void mix_frames_recursions(sdfx_formant*, sdfx_delay*, sdfx_delay*, const float*, float*, float*,
                           int) {}

void mix_frames_limit(const float* in, float* out, int count) {
    for (int k = 0; k < count; ++k) out[k] = sdfx_filter_limit(in[k]);
}
#endif
