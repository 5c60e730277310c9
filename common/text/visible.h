// Text that came from a user or a file, made safe to write to a terminal or a log.
#pragma once

#include <string>
#include <string_view>

namespace text {

// C0 controls, DEL and the UTF-8 spellings of C1 controls as \xNN (each byte), so that a
// terminal shows them instead of acting on them; every other byte is kept.
std::string visibleControls(std::string_view bytes);

} // namespace text
