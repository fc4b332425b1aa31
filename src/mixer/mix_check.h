#pragma once

// The mixer's internal consistency check: a failed check names the expression and aborts.
// Used where an allocation at start-up must not fail; never on the sound thread.

[[noreturn]] void mix_check_failed(const char* file, unsigned line, const char* expression);

#define MIX_CHECK(expression)                                                                      \
    ((expression) ? static_cast<void>(0) : mix_check_failed(__FILE__, __LINE__, #expression))
