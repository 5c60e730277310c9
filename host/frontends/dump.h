// The dumps of the screen that tests assert on: PREFIX.txt (the text as UTF-8, one line per
// row, trailing blanks trimmed), PREFIX.attr (the attributes, two upper-case hex digits per cell,
// one line per row) and PREFIX.png (the screen as a window shows it: 8x16 glyphs for 25 rows,
// 8x8 for 43 and 50, the 16 VGA colours, blinking cells in their visible phase).
#pragma once

#include <string>

namespace host {

std::string screenText();       // the contents of PREFIX.txt
std::string screenAttributes(); // the contents of PREFIX.attr
bool writeScreenPng(const std::string& path);

// Writes base.txt, base.attr and base.png in text modes. Graphics frames have no text dumps;
// the graphics view adds base.pbm for them.
bool writeScreenDumps(const std::string& base);

} // namespace host
