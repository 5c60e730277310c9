// List box: a scrolling list of entries with marks and a vertical scroll bar, all entries held
// as items.
#include "common/ui/list_box.h"

#include <algorithm>
#include <string>

namespace ui {

namespace {

constexpr uint8_t kCursorMark = 0xAF;
constexpr uint8_t kSelectedMark = 0xFB;
constexpr uint8_t kLine = 0xC4;

// The search starts with `from` itself, so callers pass the neighbour to move on; a null start
// gives nullptr.
Item* firstEnabled(Item* from, bool forward) {
    for (Item* it = from; it; it = forward ? it->next : it->previous)
        if (it->enabled()) return it;
    return nullptr;
}

// The enabled item `steps` items away from the current one, or as far as the list goes.
Item* stepsAway(Control& c, int steps) {
    const bool forward = steps > 0;
    Item* at = c.current;
    // Disabled items are passed over without counting: three steps from item 1 with item 3
    // disabled go to 2, 4 and 5.
    for (int n = std::abs(steps); at && n > 0; --n) {
        Item* next = firstEnabled(forward ? at->next : at->previous, forward);
        if (!next) break;
        at = next;
    }
    return at;
}

void keepInView(Control& c, int rows) {
    // The top item may no longer belong to the list; the view then restarts at the first item.
    if (!c.firstVisible || indexOf(c, c.firstVisible) < 0) c.firstVisible = c.first;
    if (!c.current) return;
    // Scrolls just far enough: with 5 rows, top 0 and current 7 the top becomes 3, which puts item
    // 7 on the last row.
    const int current = indexOf(c, c.current), top = indexOf(c, c.firstVisible);
    if (current < top)
        c.firstVisible = c.current;
    else if (current >= top + rows)
        c.firstVisible = itemAt(c, current - rows + 1);
}

// The item shown on a visible row, or nullptr below the last one.
Item* itemOnRow(Control& c, int row) {
    Item* it = c.firstVisible;
    for (; it && row > 0; --row) it = it->next;
    return it;
}

void drawRow(Control& c, const ListGeometry& g, Item* it, int row, bool focused) {
    Screen& w = *c.window;
    // Two mark cells, the text and a closing blank.
    const int y = c.row + row, width = g.textWidth + 3;
    if (!it) {
        w.fillRow(c.column, y, width, c.colourA, ' ');
        return;
    }
    const bool cursor = it == c.current;
    const Colours k = itemColours(c, *it, cursor && focused);
    w.fillRow(c.column, y, width, k.text, ' ');
    // The cursor mark takes the first cell and pushes the selection mark to the second, so a
    // current item still shows that it is selected.
    const uint8_t first = cursor ? kCursorMark : it->selected() ? kSelectedMark : ' ';
    const uint8_t second = cursor && it->selected() ? kSelectedMark : ' ';
    w.fillRow(c.column, y, 1, k.text, first);
    w.fillRow(c.column + 1, y, 1, k.text, second);
    if (!it->text)
        w.fillRow(c.column + 2, y, g.textWidth, k.text, kLine);
    else
        drawMarked(w, c.column + 2, y, fittedText(*it->text, g.textWidth), k.text, k.hot);
}

// The list box's thumb follows the current item.
void itemThumb(Control& c) {
    c.scrollPosition.total = static_cast<uint16_t>(c.itemCount());
    // indexOf is negative without a current item; the thumb then stands at the first position.
    c.scrollPosition.current = static_cast<uint16_t>(std::max(0, indexOf(c, c.current)));
}

// The item under a window cell, within the marks and the text, or nullptr.
Item* itemUnderMouse(Control& c, int column, int row) {
    const ListGeometry g = listGeometry(c);
    // The closing blank after the text does not count as part of the item.
    if (column < c.column || column >= c.column + 2 + g.textWidth) return nullptr;
    if (row < c.row || row >= c.row + g.rows) return nullptr;
    return itemOnRow(c, row - c.row);
}

void toggle(Item& it) {
    if (it.enabled() && !(it.flags & kItemFixed)) it.flags ^= kItemSelected;
}

} // namespace

std::string fittedText(std::string_view marked, int width) {
    if (shownLength(marked) <= width) return std::string(marked);
    // Below four cells there is no room for text and dots, so the text is simply cut.
    const int keep = width >= 4 ? width - 3 : width;
    std::string out;
    int shown = 0;
    // A '~' and the character after it count as one cell. At width 8, "~Configuration" keeps five
    // cells and becomes "~Confi...".
    for (size_t i = 0; i < marked.size() && marked[i] != '\0' && shown < keep; ++i, ++shown) {
        out += marked[i];
        if (marked[i] == '~' && i + 1 < marked.size()) out += marked[++i];
    }
    if (width >= 4) out += "...";
    return out;
}

// Without size1 the longest label sets the width. The rows end at the window's bottom edge, but
// there is at least one.
ListGeometry listGeometry(const Control& c) {
    int width = c.size1;
    if (!width)
        for (const Item* it = c.first; it; it = it->next) width = std::max(width, shownLength(it->label()));
    int rows = (c.size2 ? c.size2 : c.itemCount()) + 2;
    rows = std::max(1, std::min(rows, c.window->height() - c.row));
    return {width, rows};
}

// Settles the top item first, as the rows are drawn from it. Rows past the last item are blanked,
// so nothing stays behind when the list shrinks.
void drawList(Control& c, bool focused, ListSource* source) {
    const ListGeometry g = listGeometry(c);
    keepInView(c, g.rows);
    Item* it = c.firstVisible;
    for (int row = 0; row < g.rows; ++row) {
        drawRow(c, g, it, row, focused);
        if (it) it = it->next;
    }
    drawCaption(c, focused);
    if (ScrollBar* bar = c.scrollBar.get()) {
        // The length is one less than the rows because the second arrow stands at first + length,
        // here the list's last row. The scroll position must be set before update(), which
        // compares it with the one last shown.
        bar->place(c.column + g.textWidth + 3, c.row, g.rows - 1);
        if (source)
            source->thumbPosition(c, g.rows);
        else
            itemThumb(c);
        bar->update();
    }
}

// A press makes the item current; only a released click also toggles its selection. A disabled
// item refuses the click.
bool hitList(Control& c, int column, int row, bool released) {
    if (Item* it = itemUnderMouse(c, column, row)) {
        if (!it->enabled()) return false;
        c.current = it;
        if (released) toggle(*it);
        return true;
    }
    return c.scrollBar && c.scrollBar->hit(column, row);
}

// Each round redraws the list, announces a changed current item and handles one event. With a
// source, moves beyond the held entries go to it; without one they stop at the ends.
uint16_t runList(Control& c, int mode, ListSource* source) {
    (void)mode; // reached by a hot key the item is only made current: choosing waits for Enter
    Screen& w = *c.window;
    w.verticalBar = c.scrollBar.get();
    // An empty or fully disabled list leaves current null, which is why the cases below test it.
    if (c.current && !c.current->enabled()) c.current = nullptr;
    if (!c.current) c.current = firstEnabled(c.first, true);
    // Every way out goes through here, to redraw the list without focus and give up the window's
    // bar. The bar is cleared only if it is still this list's own.
    auto leave = [&](uint16_t result) {
        drawList(c, false, source);
        // Clicks on the bar now go to the dialog, which gives the list the focus again.
        if (w.verticalBar == c.scrollBar.get()) w.verticalBar = nullptr;
        return result;
    };
    const Item* announced = nullptr;
    uint16_t announcedId = 0;
    bool pending = false;
    uint16_t event = 0;
    for (;;) {
        const ListGeometry g = listGeometry(c);
        drawList(c, true, source);
        // The id is compared as well, because an item can come to hold another entry while its
        // address stays the same.
        if (c.current && (c.current != announced || c.current->id != announcedId)) {
            announced = c.current;
            announcedId = c.current->id;
            c.makeCurrent(c.current);
        }
        if (!pending) event = readFor(c);
        pending = false;
        Item* cur = c.current;
        switch (event) {
        case kTab:
        case kShiftTab:
        case kF10:
        case kIns:
        case kDel:
            return leave(event);
        case kEsc:
            // Esc is reported as 0, not as its own code.
            return leave(0);
        case kSpace:
            if (cur) toggle(*cur);
            break;
        case kF1:
            requestHelp(c);
            break;
        case kHome:
        case kBarTop:
        case kEnd:
        case kBarBottom: {
            const bool toEnd = event == kEnd || event == kBarBottom;
            if (source) {
                source->jump(c, toEnd);
                break;
            }
            c.current = firstEnabled(toEnd ? c.last : c.first, !toEnd);
            // The last page is filled: with 20 items and 6 rows the top becomes item 14. If the
            // enabled item lies above that, keepInView moves the view on the next draw.
            c.firstVisible = toEnd ? itemAt(c, std::max(0, c.itemCount() - g.rows)) : c.first;
            break;
        }
        case kUp:
        case kLeft:
        case kBarUp:
        case kDown:
        case kRight:
        case kBarDown: {
            const bool forward = event == kDown || event == kRight || event == kBarDown;
            // The source is asked only when no enabled neighbour is held in that direction.
            if (Item* to = cur ? firstEnabled(forward ? cur->next : cur->previous, forward) : nullptr)
                c.current = to;
            else if (source)
                source->step(c, forward);
            break;
        }
        case kPgUp:
        case kPgDn: {
            const bool forward = event == kPgDn;
            if (source) {
                source->page(c, forward);
                break;
            }
            if (!cur) break;
            const int before = indexOf(c, cur);
            // A page is one item less than the rows. With 30 items, 10 rows, top 5 and current 8,
            // PgDn moves to 17 and the top by the same 9 to 14, so the cursor stays on its row.
            // The clamp stops the top at 20.
            c.current = stepsAway(c, forward ? g.rows - 1 : -(g.rows - 1));
            const int moved = indexOf(c, c.current) - before;
            c.firstVisible = itemAt(
                c, std::clamp(indexOf(c, c.firstVisible) + moved, 0, std::max(0, c.itemCount() - g.rows)));
            break;
        }
        case kBarDrag: {
            // The scroll position holds an item index here. A disabled item gives way to the next
            // enabled one, which also becomes the top row; if none follows, nothing moves.
            Item* to = itemAt(c, c.scrollPosition.current);
            if (!to) to = c.last;
            if (to && (to = firstEnabled(to, true))) {
                c.current = to;
                c.firstVisible = to;
            }
            break;
        }
        case kClick: {
            Item* hit = itemUnderMouse(c, w.mouseColumn(), w.mouseRow());
            if (!hit) return leave(kClick);
            if (!hit->enabled()) break;
            c.current = hit;
            // While the button is still held the click only moves the cursor; a click already
            // released also toggles the item.
            if (!leftHeld()) toggle(*hit);
            break;
        }
        case kDoubleClick:
            // On an item this goes on as Enter, which works on the current item and not on the
            // cell under the mouse.
            if (!itemUnderMouse(c, w.mouseColumn(), w.mouseRow())) break;
            [[fallthrough]];
        case kEnter: {
            if (!cur) break;
            if (cur->submenu) {
                Control& menu = *cur->submenu;
                // Opens beside the scroll bar, on the row of the current item.
                menu.window->moveTo(c.column + g.textWidth + 4,
                                    c.row + indexOf(c, cur) - indexOf(c, c.firstVisible));
                const uint16_t result = menu.run(kRunAct, 0);
                // Keys that closed the submenu bring the user back to the list; a command or
                // window result ends it.
                if (result > kLastKey) return leave(result);
                break;
            }
            if (cur->action) {
                // The action's result becomes the next event in place of a reading, after the list
                // has been redrawn.
                event = cur->action(c);
                pending = true;
                break;
            }
            return leave(cur->id);
        }
        default: {
            // Menu keys leave before the key routine sees them. With a key routine hot letters are
            // not looked up; its result 0 keeps the list running.
            if (isMenuKey(event)) return leave(event);
            if (c.keyRoutine) {
                if (const uint16_t result = c.keyRoutine(c, event)) return leave(result);
                break;
            }
            if (Item* hot = nextWithHotKey(c, cur, hotKeyFromEvent(event))) c.current = hot;
            break;
        }
        }
    }
}

namespace {

void draw(Control& c, bool focused) {
    drawList(c, focused, nullptr);
}

uint16_t run(Control& c, int mode, uint16_t) {
    return runList(c, mode, nullptr);
}

} // namespace

ControlKind listBoxKind() {
    return {.draw = draw, .run = run, .hit = hitList, .traits = kDrawnByDialog};
}

} // namespace ui
