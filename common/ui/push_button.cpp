// Push button: one item drawn as a label, pressed with Enter, Space, its hot key or the mouse.
#include "common/ui/control_kinds.h"

namespace ui {

namespace {

// Shown cells of the label plus one marker cell on each side; c.first must not be null here, which
// hitButton() checks before calling.
int buttonWidth(const Control& c) {
    return shownLength(c.first->label()) + 2;
}

void drawButton(Control& c, bool focused) {
    Item* it = c.first;
    if (!it) return;
    Screen& w = *c.window;
    const std::string_view text = it->label();
    const bool enabled = it->enabled();
    const int shown = shownLength(text);
    if (focused && enabled) {
        w.fillRow(c.column, c.row, 1, c.colourB, style.selectionMarkers ? 0x10 : ' ');
        drawMarked(w, c.column + 1, c.row, text, c.colourB, hotOn(c.colourB));
        w.fillRow(c.column + 1 + shown, c.row, 1, c.colourB, style.selectionMarkers ? 0x11 : ' ');
    } else {
        const Colours k = itemColours(c, *it, false);
        w.fillRow(c.column, c.row, 1, k.text, ' ');
        drawMarked(w, c.column + 1, c.row, text, k.text, k.hot);
        w.fillRow(c.column + 1 + shown, c.row, 1, k.text, ' ');
    }
    if (style.bits & kStyleShadows) {
        // One marker is taken off the byte count: "~OK" gives 3 + 2 - 1 = 4, the label and its two
        // side cells.
        const int length =
            static_cast<int>(text.size()) + 2 - (text.find('~') != std::string_view::npos ? 1 : 0);
        const uint8_t background = w.colour();
        if (enabled) {
            // Only the background bits stay, so the half-block characters show a black half cell
            // against the window's colour.
            const uint8_t shadow = background & 0x70;
            w.fillRow(c.column + length, c.row, 1, shadow, 0xDC);
            w.fillRow(c.column + 1, c.row + 1, length, shadow, 0xDF);
        } else {
            // Wipes a shadow left from when the button was enabled.
            w.fillRow(c.column + length, c.row, 1, background, ' ');
            w.fillRow(c.column + 1, c.row + 1, length, background, ' ');
        }
    }
}

bool hitButton(Control& c, int column, int row, bool) {
    return c.first && row == c.row && column >= c.column && column < c.column + buttonWidth(c);
}

uint16_t pressButton(Control& c) {
    Item& it = *c.first;
    if (it.submenu) {
        // A pull-down opens at the window's text cursor, so that is set just below the button
        // first.
        c.window->moveTo(c.column, c.row + 1);
        return it.submenu->run(kRunAct, 0);
    }
    if (it.action) return it.action(c);
    return it.id;
}

uint16_t runButton(Control& c, int mode, uint16_t previous) {
    Item& it = *c.first;
    // A disabled button is not pressed: asked for by its own id it answers Enter, otherwise it
    // hands the focus on.
    if (!it.enabled()) return previous == it.id ? uint16_t{kEnter} : passFocusOn(previous);
    drawButton(c, true);
    c.makeCurrent(&it);
    bool initial = true;
    for (;;) {
        // Only the first pass may make up an event, an Enter or a Space that presses the button
        // without a key; clearing initial afterwards sends later passes to the reader.
        uint16_t event;
        if (initial && previous == it.id)
            event = kEnter;
        else if (initial && mode == kRunAct)
            event = kSpace;
        else
            event = readFor(c);
        initial = false;
        // The help button answers with the help of F1.
        if (it.id == kHelpButton && (event == kEnter || event == kSpace)) event = kF1;
        switch (event) {
        case kTab:
        case kEsc:
        case kShiftTab:
        case kF10:
        case kPgUp:
        case kPgDn:
        case kClick:
            drawButton(c, false);
            return event;
        case kEnter:
        case kSpace: {
            // The result is held until the button is redrawn without focus, after any submenu or
            // action has finished.
            const uint16_t result = pressButton(c);
            drawButton(c, false);
            return result;
        }
        case kF1:
            requestHelp(c);
            continue;
        case kDoubleClick:
            if (hitButton(c, c.window->mouseColumn(), c.window->mouseRow(), true)) {
                const uint16_t result = pressButton(c);
                drawButton(c, false);
                return result;
            }
            continue;
        default:
            // Letters, digits and menu keys go back to the caller; other keys are swallowed and
            // the loop reads again.
            if (isMenuKey(event) || isLetter(event) || isDigit(event)) {
                drawButton(c, false);
                return event;
            }
            continue;
        }
    }
}

} // namespace

ControlKind pushButtonKind() {
    return {.draw = drawButton,
            .run = runButton,
            .hit = hitButton,
            .traits = kDrawnByDialog | kActsOnClick | kPressedById | kOneItem};
}

} // namespace ui
