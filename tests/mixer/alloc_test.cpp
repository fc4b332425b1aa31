// A start-up allocation that fails names the expression and aborts. The allocations are made to
// fail by asking for more than the process may have: under AddressSanitizer through its
// allocation cap, otherwise through an address-space limit set in the dying child only.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <unistd.h>

#include "mixer/mixer.h"
#include "mixer/sdfx_delay.h"

#if defined(__SANITIZE_ADDRESS__)
#define MIXER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIXER_TEST_ASAN 1
#endif
#endif

#if defined(MIXER_TEST_ASAN)
// Null for requests above 256 MB instead of a report, so the mixer's own check is what fires.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}
#endif

namespace {

// Leaves the child 64 MB of address space beyond what it already has.
void limit_memory() {
#if !defined(MIXER_TEST_ASAN)
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
#endif
}

constexpr int huge = 100000000; // 400 MB of floats

TEST(AllocationDeath, a_delay_line_that_cannot_be_had) {
    EXPECT_DEATH(
        {
            limit_memory();
            sdfx_delay_new(2, huge, 850, 0.5f, 0.5f, 0.5f, 0.5f);
        },
        "sdfx_delay\\.cpp:[0-9]+: failed assertion `result->bufferL'");
    EXPECT_DEATH(
        {
            limit_memory();
            sdfx_delay_new(2, 440, huge, 0.5f, 0.5f, 0.5f, 0.5f);
        },
        "sdfx_delay\\.cpp:[0-9]+: failed assertion `result->bufferR'");
}

TEST(AllocationDeath, a_bus_buffer_that_cannot_be_had) {
    EXPECT_DEATH(
        {
            limit_memory();
            mix_init(44100, huge);
        },
        "mixer\\.cpp:[0-9]+: failed assertion `bus->buffer'");
}

} // namespace
