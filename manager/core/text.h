// Names as the manager compares and keeps them: case folded the way DOS does (ASCII letters only);
// and numbers as its programs take them from a command line.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

namespace manager {

inline std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline bool sameFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A name the manager keeps a file under as given: no path, no control characters.
inline bool validFileName(std::string_view name) {
    if (name.empty() || name.size() > 79 || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// The whole text as a decimal number from `low` to `high`; a leading zero is no octal mark.
inline bool parseDecimal(std::string_view text, long low, long high, long& value) {
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < low || n > high) return false;
    value = n;
    return true;
}

} // namespace manager
