// Text written into a graphics screen as the BIOS does it: character cells of 8 pixels by the
// screen's character height, glyphs from the system's console font.
#pragma once

namespace pagevue {

// `text` (CP437 bytes) at the character cell (column, row), both counted from 0.
void graphtext(int column, int row, const char* text);

} // namespace pagevue
