/*
 * Formats printf-style arguments into a string of exactly the needed size by measuring first and
 * writing second.
 */
#include "common/text/format.h"

#include <cstdio>

namespace text {

std::string vformat(const char* format, va_list args) {
    va_list measure;
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error gives an empty string, just as empty output does.
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

} // namespace text
