#pragma once

// The mixer's SIMD loops are built where SSE2 is there, unless the build asks for the portable
// loops alone (the CMake option ZARIMO_SCALAR defines ZARIMO_SCALAR), which the equality tests
// are also run against.
#if defined(__SSE2__) && !defined(ZARIMO_SCALAR)
#define MIX_SIMD 1
#else
#define MIX_SIMD 0
#endif

// Where a wider instruction set pays, the loop is built once more in a file of its own that the
// build compiles with that set (voice_avx2.cpp, voice_avx512.cpp, mix_frames_avx.cpp,
// mix_frames_avx512.cpp); the code picks it at run time. Such a file must leave the linker no
// copy, built with that set, of a function other files share: its own code has internal
// linkage (mix_lanes.h, mix_frames_kernel.h, voice_kernel.h), and the few inline functions of
// other headers it calls are small integer code that is inlined.

// The instruction sets the mixer has loops for, narrowest first. Every one gives the same bits.
enum class mix_isa { portable, sse2, avx2, avx512 };
inline constexpr mix_isa mix_isa_list[] = {mix_isa::portable, mix_isa::sse2, mix_isa::avx2,
                                           mix_isa::avx512};
const char* mix_isa_name(mix_isa isa);

// Why this build on this processor cannot run the loops of isa; null when it can.
const char* mix_isa_missing(mix_isa isa);
// The widest set this build has loops for and the processor runs, asked once.
mix_isa mix_isa_best();
// Tests and benchmarks: the widest set the mixer may take (the widest there is by default).
extern mix_isa mix_isa_cap;
// The set the mixer's loops take now.
inline mix_isa mix_isa_used() {
    const mix_isa best = mix_isa_best();
    return mix_isa_cap < best ? mix_isa_cap : best;
}
