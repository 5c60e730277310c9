// Small builders shared by fxdesk's dialogs: a push button and an input line with their texts
// from table 5.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ui/controls.h"

namespace fxdesk {

// A push button at (column, row) of `w` with label and hint of table 5 (0: none) and its help.
std::unique_ptr<ui::Control> DialogButton(ui::Screen& w, int column, int row, uint16_t id, int label, int hint,
                                          uint16_t help = 0);

// An input line editing `value`: label of table 5, `visible` columns shown, at most `limit`
// characters.
std::unique_ptr<ui::Control> DialogInput(ui::Screen& w, int column, int row, uint16_t id, int label,
                                         std::string& value, int visible, int limit);

// ASCII letters made small, as DOS names are shown in lower case (dos::asciiUpper goes the other way).
std::string LowerCased(std::string_view text);

// The last two decimal digits of `n`, as dates and times show them.
std::string TwoDigits(unsigned n);

// Text with "~" doubled, so that a list row shows it as it is; and back.
std::string DoubledTildes(std::string_view text);
std::string SingleTildes(std::string_view text);

} // namespace fxdesk
