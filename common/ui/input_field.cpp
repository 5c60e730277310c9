// Input field: a label and an edit area over the caller's text buffer.
#include <algorithm>

#include "common/ui/control_kinds.h"

namespace ui {

namespace {

int fieldMaximum(const Control& c) {
    return c.size1 ? c.size1 : 255;
}
// Without size2 the field is as wide as its longest text; at least one cell always remains.
int fieldWidth(const Control& c) {
    return std::max<int>(1, c.size2 ? c.size2 : fieldMaximum(c));
}
// The '~' before the hot letter takes no cell: column 5 with the label "~Name: " (7 characters)
// puts the edit area at 5 + 7 - 1 = 11.
int fieldColumn(const Control& c) {
    const std::string_view label = c.first ? c.first->label() : std::string_view();
    return c.column + static_cast<int>(label.size()) - (label.find('~') != std::string_view::npos ? 1 : 0);
}

void drawFieldText(Control& c, const std::string& text, int offset, uint8_t textColour, uint8_t restColour) {
    const bool hidden = c.first->flags & kItemHidden;
    const int width = fieldWidth(c), column = fieldColumn(c);
    for (int i = 0; i < width; ++i) {
        const int at = offset + i;
        if (at < static_cast<int>(text.size()))
            c.window->fillRow(column + i, c.row, 1, textColour,
                              hidden ? '.' : static_cast<uint8_t>(text[at]));
        else
            c.window->fillRow(column + i, c.row, 1, restColour, ' ');
    }
}

void drawField(Control& c, bool) {
    Item* it = c.first;
    if (!it) return;
    const uint8_t label = it->enabled() ? colours.caption : disabledOn(colours.caption);
    drawMarked(*c.window, c.column, c.row, it->label(), label,
               it->enabled() ? hotOn(colours.caption) : label);
    std::string value = it->value ? *it->value : std::string();
    // Only the copy for drawing is cut; the caller's text keeps its length.
    if (static_cast<int>(value.size()) > fieldMaximum(c)) value.resize(fieldMaximum(c));
    drawFieldText(c, value, 0, c.colourA, c.colourA);
    drawCaption(c, false);
}

bool hitField(Control& c, int column, int row, bool) {
    if (row == c.row && column >= c.column && column < fieldColumn(c) + fieldWidth(c)) return true;
    return hitsCaption(c, column, row);
}

// Keys that leave the old value in place when they come first.
bool keepsValue(uint16_t key) {
    if (isMenuKey(key)) return true;
    // Delete is not listed, so as the first key it empties the field. Esc is not listed either,
    // but it leaves without storing, so the caller's text survives.
    switch (key) {
    case kBackspace:
    case kTab:
    case kEnter:
    case kShiftTab:
    case kF1:
    case kF10:
    case kHome:
    case kUp:
    case kPgUp:
    case kLeft:
    case kRight:
    case kEnd:
    case kDown:
    case kPgDn:
    case kIns:
    case kClick:
    case kDoubleClick:
        return true;
    default:
        return false;
    }
}

// Edits a copy of the text. The caller's buffer changes only through keep(), which every way out
// but Esc and the disabled case calls first.
uint16_t runField(Control& c, int, uint16_t previous) {
    Item& it = *c.first;
    if (!it.enabled()) return passFocusOn(previous);
    c.makeCurrent(&it);
    const int maximum = fieldMaximum(c), width = fieldWidth(c), column = fieldColumn(c);
    std::string work = it.value ? *it.value : std::string();
    if (static_cast<int>(work.size()) > maximum) work.resize(maximum);
    int cursor = static_cast<int>(work.size());
    int offset = 0;
    // The cell after the text stays in view only while another character fits: a full field
    // as wide as its text shows all of it.
    auto scroll = [&] {
        // With width 10 and maximum 20, a cursor at 10 scrolls to offset 1 to show the free cell.
        // With maximum 10 the limit is 11 cells, so the offset stays 0 and all ten characters
        // show.
        const int cells = cursor == static_cast<int>(work.size()) && cursor >= maximum ? width + 1 : width;
        if (cursor < offset) offset = cursor;
        if (cursor - offset >= cells) offset = cursor - cells + 1;
    };
    scroll();
    // fresh holds until the first event: a typed character then replaces the old text instead of
    // adding to it.
    bool insert = true, fresh = true;
    drawCaption(c, true);
    drawFieldText(c, work, offset, colours.fieldSelection, c.colourB);

    auto keep = [&] {
        if (it.value) *it.value = work;
    };
    // Redraws from the caller's buffer, so keep() has to run before it or the old text would
    // reappear. After Esc that is just what is wanted.
    auto leave = [&](uint16_t result) {
        drawField(c, false);
        return result;
    };

    for (;;) {
        c.window->placeCursor(column + cursor - offset, c.row);
        const uint16_t event = readFor(c);
        if (fresh && !keepsValue(event)) {
            work.clear();
            cursor = offset = 0;
        }
        fresh = false;
        // Taken after the clearing above; the old length would let the cases below index past the
        // emptied text.
        const int length = static_cast<int>(work.size());
        switch (event) {
        case kHome:
            cursor = 0;
            break;
        case kEnd:
            cursor = length;
            break;
        case kLeft:
            if (cursor > 0) --cursor;
            break;
        case kRight:
            if (cursor < length) ++cursor;
            break;
        case kIns:
            insert = !insert;
            break;
        case kDel:
            if (cursor < length) work.erase(cursor, 1);
            break;
        case kBackspace:
            if (cursor > 0) work.erase(--cursor, 1);
            break;
        // Up and Down do nothing but end the fresh state, so the next character is added to the
        // old text.
        case kUp:
        case kDown:
            break;
        case kTab:
        case kShiftTab:
        case kF10:
        case kPgUp:
        case kPgDn:
            keep();
            return leave(event);
        case kDoubleClick:
            // A double click outside the field goes to the dialog as a plain click; one on it
            // counts as Enter.
            if (!hitField(c, c.window->mouseColumn(), c.window->mouseRow(), true)) {
                keep();
                return leave(kClick);
            }
            [[fallthrough]];
        case kEnter:
            // Enter goes on to the dialog, which hands it to its OK button.
            keep();
            // The action runs after the text is stored, so it can read the new value. Its result
            // is not used.
            if (it.action) it.action(c);
            return leave(kEnter);
        case kEsc:
            return leave(kEsc);
        case kClick: {
            const int mc = c.window->mouseColumn();
            // A click on the text or the cell just after it moves the cursor: with column 10,
            // offset 3 and the mouse at 14 it goes to 7. Farther right the click leaves the field.
            if (c.window->mouseRow() == c.row && mc >= column && mc < column + width &&
                mc - column + offset <= length) {
                cursor = mc - column + offset;
                break;
            }
            keep();
            return leave(kClick);
        }
        case kF1:
            requestHelp(c);
            break;
        default:
            if (isMenuKey(event)) {
                keep();
                return leave(event);
            }
            if (event >= 32 && event <= 255) {
                const char ch = static_cast<char>(event);
                // At the end of the text overwriting has nothing to replace, so it inserts too. A
                // full field ignores the character and the cursor stays, since it advances only
                // with the insertion.
                if (insert || cursor >= length) {
                    if (length < maximum) work.insert(work.begin() + cursor++, ch);
                } else {
                    work[cursor++] = ch;
                }
            }
            break;
        }
        scroll();
        // From the first handled event on, the text loses the selection colour that marked it as
        // replaceable.
        drawFieldText(c, work, offset, c.colourB, c.colourB);
    }
}

} // namespace

ControlKind inputFieldKind() {
    return {.draw = drawField,
            .run = runField,
            .hit = hitField,
            .traits = kDrawnByDialog | kEditsText | kOneItem};
}

} // namespace ui
