// Small helpers the status and administration windows share: writing at a place of a window,
// and the report of a manager's refusal.
#pragma once

#include <string>
#include <string_view>

#include "common/ui/controls.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

// 1 on a tall screen, else 0: the windows grow by multiples of it.
inline int tallRows() {
    return session.tallScreen ? 1 : 0;
}

// Writes `text` at inner (column, row) of `window` in the window's own colour.
inline void writeAt(ui::Screen& window, int column, int row, std::string_view text) {
    window.setColour(ui::colours.dialog);
    window.moveTo(column, row);
    window.write(text);
}

// `text` cut or padded with blanks to `width` characters.
inline std::string padded(std::string_view text, size_t width) {
    std::string s(text.substr(0, width));
    s.resize(width, ' ');
    return s;
}

// A manager's refusal, in its own words.
inline void ShowError(int code) {
    ShowMessage(ErrorText(code), kNotice);
}

// A push button of one item.
inline void addButton(ui::Control& button, uint16_t id, std::string_view text, std::string_view hint) {
    button.addItem(id, text).setHint(hint);
}

} // namespace fxdesk
