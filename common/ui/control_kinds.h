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

// What a control that has nothing to run answers: the focus goes on in the same direction.
inline uint16_t passFocusOn(uint16_t previous) {
    return previous == kShiftTab ? kShiftTab : kTab;
}

// An event through the reader hook, for the control's current item.
uint16_t readFor(Control& c);

// The kinds of the control types.
ControlKind menuBarKind();
ControlKind pullDownKind();
ControlKind listBoxKind();
ControlKind dataListKind();
ControlKind radioButtonsKind();
ControlKind checkBoxesKind();
ControlKind inputFieldKind();
ControlKind pushButtonKind();
ControlKind acceleratorKind();

} // namespace ui
