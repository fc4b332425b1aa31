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
// build compiles with that set (voice_avx2.cpp, mix_frames_avx.cpp); the code picks it at run
// time. Such a file must leave the linker no copy, built with that set, of a function other
// files share: its own code has internal linkage (mix_lanes.h, mix_frames_kernel.h), and the
// few inline functions of other headers it calls are small integer code that is inlined.
// Whether the processor runs AVX2 code (false off x86-64), asked once.
bool mix_cpu_has_avx2();
