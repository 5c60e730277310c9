// What the control kinds share: item colours, captions, cursor movement over items, and the
// kinds themselves, one file each.
#pragma once

#include "common/ui/controls.h"

namespace ui {

inline uint8_t upperCase(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}
inline bool isLetter(uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isDigit(uint16_t c) {
    return c >= '0' && c <= '9';
}

struct Colours {
    uint8_t text, hot;
};
// Colours of an item: colour B under the cursor of the focused control, colour A otherwise,
// the disabled colour for an item that cannot be chosen.
Colours itemColours(const Control& c, const Item& item, bool cursor);

// The caption on the row above the control.
void drawCaption(Control& c, bool focused);
bool hitsCaption(const Control& c, int column, int row);

// Items with text, wrapping at the ends of the list; `from` when there is none.
Item* nextWithText(Control& c, Item* from, bool forward);
Item* firstWithText(Control& c);
Item* lastWithText(Control& c);
// The first item with text and this hot key, or nullptr.
Item* itemWithHotKey(Control& c, uint16_t key);
int indexOf(const Control& c, const Item* item);
// The item at `index`, or nullptr.
Item* itemAt(Control& c, int index);
// An item that can be chosen: text and not disabled.
inline bool choosable(const Item& it) {
    return it.text && it.enabled();
}
// From `from` (itself included) the first choosable item, stepping forward or back and
// wrapping; nullptr when there is none.
Item* choosableFrom(Control& c, Item* from, bool forward);
// The next choosable item after `after` (nullptr: from the first) with this hot key, wrapping;
// nullptr when there is none.
Item* nextWithHotKey(Control& c, Item* after, uint16_t key);
// The hot key an event stands for: Alt with a letter is the letter, Alt with a digit the digit,
// other keys are upper-cased.
uint16_t hotKeyFromEvent(uint16_t event);

// What a control that has nothing to run answers: the focus goes on in the same direction.
inline uint16_t passFocusOn(uint16_t previous) {
    return previous == kShiftTab ? kShiftTab : kTab;
}

// An event through the reader hook, for the control's current item.
uint16_t readFor(Control& c);

// The cells of the bar entry that opened a pull-down, in screen coordinates.
struct MenuOpener {
    int column, row, width;
};
// Runs a pull-down at its window's text cursor; clicks on `opener` are ignored.
uint16_t openPullDown(Control& menu, const MenuOpener* opener);

// The kinds of the control types.
ControlKind menuBarKind();
ControlKind pullDownKind();
ControlKind focusMenuKind();
ControlKind listBoxKind();
ControlKind dataListKind();
ControlKind radioButtonsKind();
ControlKind checkBoxesKind();
ControlKind inputFieldKind();
ControlKind pushButtonKind();
ControlKind acceleratorKind();

} // namespace ui
