/*
 * Gives the control kinds one way to colour items, draw and hit captions, step through the item
 * list and read events. The walks follow the links between items, and those that wrap are bounded
 * by itemCount, so they end even when no item fits. Depending on the helper, a search without a
 * match yields a fallback item, nullptr or -1.
 */
#include "common/ui/control_kinds.h"

namespace ui {

Colours itemColours(const Control& c, const Item& item, bool cursor) {
    // The cursor wins over the disabled state, so a disabled item under it still shows colour B.
    if (cursor) return {c.colourB, hotOn(c.colourB)};
    if (!item.enabled()) {
        const uint8_t d = disabledOn(c.colourA);
        return {d, d};
    }
    return {c.colourA, hotOn(c.colourA)};
}

void drawCaption(Control& c, bool focused) {
    if (c.caption.empty()) return;
    const uint8_t colour = focused ? colours.captionFocus : colours.caption;
    drawMarked(*c.window, c.column, c.row - 1, c.caption, colour, hotOn(colour));
}

bool hitsCaption(const Control& c, int column, int row) {
    return !c.caption.empty() && row == c.row - 1 && column >= c.column &&
           column < c.column + static_cast<int>(c.caption.size());
}

Item* nextWithText(Control& c, Item* from, bool forward) {
    Item* it = from;
    for (int guard = c.itemCount(); guard > 0; --guard) {
        // With three items and text at positions 0 and 2, forward from 2 wraps to 0; a null `from`
        // starts at an end.
        it = forward ? (it && it->next ? it->next : c.first) : (it && it->previous ? it->previous : c.last);
        if (it && it->text) return it;
    }
    return from;
}

Item* firstWithText(Control& c) {
    for (Item* it = c.first; it; it = it->next)
        if (it->text) return it;
    return c.first;
}

Item* lastWithText(Control& c) {
    for (Item* it = c.last; it; it = it->previous)
        if (it->text) return it;
    return c.last;
}

Item* itemWithHotKey(Control& c, uint16_t key) {
    for (Item* it = c.first; it; it = it->next)
        if (it->text && it->hotKey && it->hotKey == key) return it;
    return nullptr;
}

int indexOf(const Control& c, const Item* item) {
    int i = 0;
    for (const Item* it = c.first; it; it = it->next, ++i)
        if (it == item) return i;
    return -1;
}

Item* itemAt(Control& c, int index) {
    Item* it = c.first;
    for (; it && index > 0; --index) it = it->next;
    // A negative index skips the loop and one past the end runs out of items; both give nullptr.
    return index == 0 ? it : nullptr;
}

Item* choosableFrom(Control& c, Item* from, bool forward) {
    Item* it = from ? from : c.first;
    for (int guard = c.itemCount(); it && guard > 0; --guard) {
        if (choosable(*it)) return it;
        it = forward ? (it->next ? it->next : c.first) : (it->previous ? it->previous : c.last);
    }
    return nullptr;
}

Item* nextWithHotKey(Control& c, Item* after, uint16_t key) {
    Item* it = after;
    // The last step comes back to `after`, so a sole match is found again; an empty list takes no
    // step, so a null item is not read.
    for (int guard = c.itemCount(); guard > 0; --guard) {
        it = it && it->next ? it->next : c.first;
        if (choosable(*it) && it->hotKey == key) return it;
    }
    return nullptr;
}

uint16_t hotKeyFromEvent(uint16_t event) {
    uint16_t key = hotKeyOf(event);
    return toUpperKey(key);
}

uint16_t readFor(Control& c) {
    return eventReader(*c.window, c.current ? c.current->id : 0);
}

} // namespace ui
