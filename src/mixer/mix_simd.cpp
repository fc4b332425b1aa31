/*
 * Works out which of the mixer's instruction sets can run here. A set needs both loops compiled
 * into this build and a processor that executes them. mix_isa_missing asks the two questions and
 * answers with a reason or null; mix_isa_best walks the list through it and keeps the result for
 * later calls.
 */
#include "mixer/mix_simd.h"

#include "mixer/mix_frames.h"
#include "mixer/voice_wide.h"

mix_isa mix_isa_cap = mix_isa::avx512;

namespace {

bool cpu_runs(mix_isa isa) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The feature queries below need this first when they may run before constructors have, as
    // during static initialisation; repeating it is harmless.
    __builtin_cpu_init();
    switch (isa) {
    case mix_isa::portable:
    case mix_isa::sse2:
        return true;
    case mix_isa::avx2:
        return __builtin_cpu_supports("avx2");
    case mix_isa::avx512:
        // The sets the files are built with (-mavx512f -mavx512bw -mavx512dq -mavx512vl
        // -mavx512vbmi); the check includes the system's saving of the wider registers.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512vbmi");
    }
    return false;
#else
    return isa == mix_isa::portable || (MIX_SIMD && isa == mix_isa::sse2);
#endif
}

bool built(mix_isa isa) {
    switch (isa) {
    case mix_isa::portable: // a build with SIMD loops has no portable ones beside them
        return MIX_SIMD == 0;
    case mix_isa::sse2:
        return MIX_SIMD != 0;
    case mix_isa::avx2:
        // A null entry in either table counts as not built: the schedule and both voice loops must
        // be there together.
        return mix_frames_avx2.render && voice_wide_avx2.add && voice_wide_avx2.store;
    case mix_isa::avx512:
        return mix_frames_avx512.render && voice_wide_avx512.add && voice_wide_avx512.store;
    }
    return false;
}

} // namespace

const char* mix_isa_name(mix_isa isa) {
    switch (isa) {
    case mix_isa::portable:
        return "portable";
    case mix_isa::sse2:
        return "SSE2";
    case mix_isa::avx2:
        return "AVX2";
    case mix_isa::avx512:
        return "AVX-512";
    }
    return "?";
}

const char* mix_isa_missing(mix_isa isa) {
    // Asked before the processor, so that a processor reason is given only for loops the build
    // has.
    if (!built(isa)) {
        if (isa == mix_isa::portable) return "the build has SIMD loops in place of these";
        return MIX_SIMD ? "the build has no loops for this set (not x86-64)"
                        : "the build has the portable loops only";
    }
    if (!cpu_runs(isa)) return "the processor does not run this set";
    return nullptr;
}

mix_isa mix_isa_best() {
    static const mix_isa best = [] {
        mix_isa b = mix_isa::portable;
        // Goes from narrow to wide without stopping, so the last set that passes wins: with AVX2
        // loops built and a processor lacking AVX-512, SSE2 is taken first and AVX2 then replaces
        // it.
        for (mix_isa isa : mix_isa_list)
            if (!mix_isa_missing(isa)) b = isa;
        return b;
    }();
    return best;
}
