#pragma once

// The numbers and sizes on a tool's command line, read one way for every tool: the whole text
// must be the number (no sign where none makes sense, no trailing characters), within the
// bounds given, else nothing.

#include <optional>

// A whole decimal number from low to high.
std::optional<long> tool_read_number(const char* text, long low, long high);

// A decimal number with an optional fraction from low to high (finite).
std::optional<double> tool_read_real(const char* text, double low, double high);

// "WxH", each side a whole number from low to high.
struct tool_size {
    long width = 0, height = 0;
};
std::optional<tool_size> tool_read_size(const char* text, long low, long high);
