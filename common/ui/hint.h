// The hint line: the bottom row of the program's screen, rewritten with the hint of every entry
// or item that becomes current.
#pragma once

#include <string_view>

namespace ui {

class Screen;

// Makes `screen` the screen of the hint line and blanks its bottom row in the screen's colour;
// nullptr stops the hints.
void setHintScreen(Screen* screen);
// The screen of the hint line, or nullptr.
Screen* hintScreen();
// Writes `hint` in the hint colour from column 0 of the bottom row and blanks the rest.
void showHint(std::string_view hint);

} // namespace ui
