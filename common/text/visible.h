// Text that came from a user or a file, made safe to write to a terminal or a log.
#pragma once

#include <string>
#include <string_view>

namespace text {

enum class Encoding { Utf8, CodePage437 };

// C0 controls, DEL and, in UTF-8 text, the spellings of C1 controls as \xNN (each byte), so that
// a terminal shows them instead of acting on them; every other byte is kept.
std::string visibleControls(std::string_view bytes, Encoding encoding = Encoding::Utf8);

} // namespace text
