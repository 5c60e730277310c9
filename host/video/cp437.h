// The character set of the text modes (code page 437) and its Unicode equivalents.
#pragma once

#include <cstdint>
#include <string>

namespace video {

// The Unicode character the glyph of `code` shows; 00h is a blank, 01h-1Fh and 7Fh are the
// pictures the adapter draws for them.
char32_t cp437ToUnicode(uint8_t code);

// The code whose glyph shows `character`, or -1 when the character set has none.
int unicodeToCp437(char32_t character);

// Appends `character` to `out` in UTF-8.
void appendUtf8(std::string& out, char32_t character);

} // namespace video
