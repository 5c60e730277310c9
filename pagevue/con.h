// The viewer's text screen: conio-style output at a cursor, with the box and padded lines the
// viewer's screens are made of. Coordinates are 1-based (column 1, row 1 is the top left corner).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/format.h"

namespace pagevue::con {

extern uint8_t attribute; // attribute of everything written

void clear(); // whole screen blank, cursor home
void gotoxy(int column, int row);
void where(int& column, int& row);
// Writes at the cursor: "\n" moves one row down in the same column (scrolling at the bottom),
// "\r" goes to column 1, "\b" one column left; every other byte is a CP437 glyph.
void puts(std::string_view text);
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
using text::format;
using text::vformat;
// `text` at (column, row), padded with blanks to `width` (0: as long as it is).
void putat(int column, int row, std::string_view text, int width = 0);
// Double-line frame from (column, row), `width` columns and `height` rows including the frame.
void box(int column, int row, int width, int height);

// The character and attribute cells of one screen position (for tests and the saved screen).
uint8_t charat(int column, int row);
std::string rowtext(int row); // the row's characters as stored, trailing blanks kept

} // namespace pagevue::con
