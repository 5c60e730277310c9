/*
 * Keeps one borrowed screen pointer for the whole program and writes hints to that screen's bottom
 * row; with no screen set, hints are dropped.
 */
#include "common/ui/hint.h"

#include "common/ui/screen.h"

namespace ui {

namespace {

constexpr uint8_t kHintColour = 0x07;
Screen* hintLine = nullptr;

} // namespace

void setHintScreen(Screen* screen) {
    hintLine = screen;
    // The Screen:: calls bypass overrides in derived classes, here and in showHint.
    if (screen)
        screen->Screen::fillRow(0, screen->rows() - 1, screen->Screen::width(), screen->colour(), ' ');
}

Screen* hintScreen() {
    return hintLine;
}

void showHint(std::string_view hint) {
    Screen* s = hintLine;
    if (!s) return;
    const int row = s->rows() - 1, width = s->Screen::width();
    s->Screen::moveTo(0, row);
    int column = 0;
    for (char ch : hint) {
        // Text past the right edge is cut.
        if (ch == '\0' || column >= width) break;
        s->Screen::fillRow(column++, row, 1, kHintColour, static_cast<uint8_t>(ch));
    }
    s->Screen::fillRow(column, row, width - column, kHintColour, ' ');
}

} // namespace ui
