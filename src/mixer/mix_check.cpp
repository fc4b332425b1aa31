/*
 * Reports a failed check on stderr, then aborts.
 */
#include "mixer/mix_check.h"

#include <cstdio>
#include <cstdlib>

void mix_check_failed(const char* file, unsigned line, const char* expression) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, expression);
    // abort need not flush streams, so the message goes out first.
    std::fflush(stderr);
    std::abort();
}
