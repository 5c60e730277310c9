// Radio-button group: exactly one item is selected, and the cursor carries the selection.
#include "common/ui/button_group.h"

namespace ui {

namespace {

std::string_view mark(const Item& it) {
    return it.selected() ? "(\x07) " : "( ) ";
}

// Only `chosen` is selected, and it is current.
void chooseOnly(Control& c, Item& chosen) {
    c.current = &chosen;
    for (Item* it = c.first; it; it = it->next) it->flags &= ~kItemSelected;
    chosen.flags |= kItemSelected;
}

// Exactly one radio button is selected: the first selected one, else the first.
void settle(Control& c) {
    Item* chosen = c.first;
    for (Item* it = c.first; it; it = it->next)
        if (it->selected()) {
            chosen = it;
            break;
        }
    if (chosen) chooseOnly(c, *chosen);
}

constexpr GroupRules kRules{mark, settle, chooseOnly, true};

} // namespace

ControlKind radioButtonsKind() {
    return groupKind<kRules>();
}

} // namespace ui
