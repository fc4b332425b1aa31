/*
 * Screens how the text begins, lets the C library convert it, then checks where conversion
 * stopped, errno and the bounds; a size is two whole numbers split at an x.
 */
#include "common/tool_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

std::optional<long> tool_read_number(const char* text, long low, long high) {
    // strtol would take leading blanks and a '+'; a number on a command line has neither.
    if (!((*text >= '0' && *text <= '9') || (*text == '-' && text[1] >= '0' && text[1] <= '9')))
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*end || errno || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> tool_read_real(const char* text, double low, double high) {
    if (!((*text >= '0' && *text <= '9') || *text == '.' || *text == '-')) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // A lone "-" converts nothing and leaves end at text; "-inf" does convert, and isfinite
    // refuses it.
    if (end == text || *end || errno || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<tool_size> tool_read_size(const char* text, long low, long high) {
    const char* x = std::strchr(text, 'x');
    if (!x) return std::nullopt;
    // Copied so that the width ends before the x; in "1x2x3" the height is "2x3", which is
    // refused.
    const std::string first(text, x);
    const std::optional<long> w = tool_read_number(first.c_str(), low, high);
    const std::optional<long> h = tool_read_number(x + 1, low, high);
    if (!w || !h) return std::nullopt;
    return tool_size{*w, *h};
}
