// printf-style formatting into a string of the length the text needs.
#pragma once

#include <cstdarg>
#include <string>

namespace text {

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args);

} // namespace text
