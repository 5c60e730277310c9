/*
 * Builds dialog controls with texts from table 5 and converts short texts for display.
 * DoubledTildes and SingleTildes are a pair: text doubled for a list row comes back unchanged.
 */
#include "fxdesk/features/dialog_parts.h"

#include "common/ui/screen.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

std::unique_ptr<ui::Control> DialogButton(ui::Screen& w, int column, int row, uint16_t id, int label, int hint,
                                          uint16_t help) {
    auto b = std::make_unique<ui::Control>(w, column, row, ui::kPushButton, ui::colours.control, ui::colours.focus);
    b->addItem(id, t5(label));
    if (hint) b->setHint(t5(hint));
    if (help) b->setHelpId(help);
    return b;
}

// The control edits `value` in place, so the string must outlive it.
std::unique_ptr<ui::Control> DialogInput(ui::Screen& w, int column, int row, uint16_t id, int label,
                                         std::string& value, int visible, int limit) {
    auto c = std::make_unique<ui::Control>(w, column, row, ui::kInputField, ui::colours.control, ui::colours.focus);
    // Both sizes are narrowed to 8 bits and must not exceed 255.
    c->addItem(id, t5(label)).setValueBuffer(&value).setSizes(uint8_t(visible), uint8_t(limit));
    return c;
}

std::string LowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string TwoDigits(unsigned n) {
    // 7 gives "07" and 123 gives "23".
    return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10);
}

std::string DoubledTildes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '~') out += '~';
    }
    return out;
}

std::string SingleTildes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skips the second tilde of a pair: "a~~b" becomes "a~b", while a single tilde stays.
        if (text[i] == '~' && i + 1 < text.size() && text[i + 1] == '~') ++i;
    }
    return out;
}

} // namespace fxdesk
