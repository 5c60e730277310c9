// Lines written on the text screen as on a console, for the modes that show no windows.
#pragma once

#include <string_view>

namespace fxdesk {

// Writes `text`, then a line feed and a carriage return, at the cursor of the program's screen.
void PrintConsoleLine(std::string_view text);
// Clears the screen and writes the usage text from the top.
void PrintUsage();

} // namespace fxdesk
