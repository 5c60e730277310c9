// List boxes and data-source lists share one drawing and key-handling routine; a data-source
// list adds the fetching at the ends of the entries it holds.
#pragma once

#include "common/ui/control_kinds.h"

namespace ui {

// What a data-source list does where its held entries end. A list box has none.
class ListSource {
public:
    virtual ~ListSource() = default;
    // Up at the first held item, Down at the last (`forward`): one entry more that becomes
    // current.
    virtual void step(Control& c, bool forward) = 0;
    // The page before or after the held entries, the cursor keeping its row.
    virtual void page(Control& c, bool forward) = 0;
    // The first page of the data, or the last.
    virtual void jump(Control& c, bool toEnd) = 0;
    // The thumb shows only roughly where the held entries lie (a list box's shows its item).
    virtual void thumbPosition(Control& c, int rows) = 0;
};

// Text width and visible rows.
struct ListGeometry {
    int textWidth;
    int rows;
};
ListGeometry listGeometry(const Control& c);

void drawList(Control& c, bool focused, ListSource* source);
bool hitList(Control& c, int column, int row, bool released);
uint16_t runList(Control& c, int mode, ListSource* source);

// The text as a row shows it: cut to `width` - 3 characters and "..." when longer than `width`.
std::string fittedText(std::string_view marked, int width);

} // namespace ui
