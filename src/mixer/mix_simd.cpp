#include "mixer/mix_simd.h"

bool mix_cpu_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
#else
    return false;
#endif
}
