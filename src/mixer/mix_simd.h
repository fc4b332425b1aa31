#pragma once

// The mixer's SIMD loops are built where SSE2 is there, unless the build asks for the portable
// loops alone (the CMake option ZARIMO_SCALAR defines ZARIMO_SCALAR), which the equality tests
// are also run against.
#if defined(__SSE2__) && !defined(ZARIMO_SCALAR)
#define MIX_SIMD 1
#else
#define MIX_SIMD 0
#endif
