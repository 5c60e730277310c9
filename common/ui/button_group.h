// Check-box and radio-button groups: one row per item, a mark and the item's text. They share
// the layout, the hit test and the key loop; their rules say what differs.
#pragma once

#include <string_view>

#include "common/ui/control_kinds.h"

namespace ui {

struct GroupRules {
    // The mark written before an item's text.
    std::string_view (*mark)(const Item&);
    // Puts the selection in order before the group is drawn, or nullptr.
    void (*settle)(Control&);
    // Chooses an item: by a released click, or (radio buttons) by moving onto it.
    void (*choose)(Control&, Item&);
    // Radio buttons: the cursor item is the selection, Space does nothing, the hardware cursor
    // sits in the mark.
    bool followsCursor;
};

void drawGroup(Control& c, bool focused, const GroupRules& rules);
bool hitGroup(Control& c, int column, int row, bool released, const GroupRules& rules);
uint16_t runGroup(Control& c, int mode, const GroupRules& rules);

// The kind of a group that follows `rules`.
template <const GroupRules& rules> ControlKind groupKind() {
    return {.draw = [](Control& c, bool focused) { drawGroup(c, focused, rules); },
            .run = [](Control& c, int mode, uint16_t) { return runGroup(c, mode, rules); },
            .hit = [](Control& c, int column, int row,
                      bool released) { return hitGroup(c, column, row, released, rules); },
            .traits = kDrawnByDialog};
}

} // namespace ui
