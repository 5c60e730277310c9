// Check-box group: each item is checked or not on its own.
#include "common/ui/button_group.h"

namespace ui {

namespace {

std::string_view mark(const Item& it) {
    return it.selected() ? "[X] " : "[ ] ";
}

void toggle(Control&, Item& it) {
    it.flags ^= kItemSelected;
}

constexpr GroupRules kRules{mark, nullptr, toggle, false};

} // namespace

ControlKind checkBoxesKind() {
    return groupKind<kRules>();
}

} // namespace ui
