// Menu bar: one row of entries at the window's text cursor, each opening its pull-down,
// running its action routine or answering with its id.
#include <optional>

#include "common/ui/control_kinds.h"

namespace ui {

namespace {

constexpr uint8_t kSeparatorBar = 0xB3;

// A blank, the text (or the separator bar) and a blank.
int entryWidth(const Item& it) {
    // A separator takes 3 cells, an entry showing four letters 6.
    return (it.text ? shownLength(*it.text) : 1) + 2;
}

void drawEntry(Control& c, Item& it, bool cursor) {
    Screen& w = *c.window;
    if (!it.text) {
        w.fillRow(it.place, c.row, 3, c.colourA, ' ');
        w.fillRow(it.place + 1, c.row, 1, c.colourA, kSeparatorBar);
        return;
    }
    const Colours k = itemColours(c, it, cursor);
    const int shown = shownLength(*it.text);
    w.fillRow(it.place, c.row, 1, k.text, ' ');
    drawMarked(w, it.place + 1, c.row, *it.text, k.text, k.hot);
    w.fillRow(it.place + 1 + shown, c.row, 1, k.text, ' ');
}

// Records the bar's row and each entry's column, which hit testing, highlighting and the
// pull-downs use later, so drawing has to come first. The window's text cursor must stand at the
// bar's start at every call. Entries 6, 3 and 6 wide from column 0 get places 0, 6 and 9.
void drawBar(Control& c, bool focused) {
    Screen& w = *c.window;
    c.column = w.column();
    c.row = w.row();
    int column = c.column;
    for (Item* it = c.first; it; it = it->next) {
        it->place = static_cast<uint8_t>(column);
        drawEntry(c, *it, false);
        column += entryWidth(*it);
    }
    if (focused && c.current) drawEntry(c, *c.current, true);
}

// The choosable entry at a cell of the window, or nullptr.
Item* entryAt(Control& c, int column, int row) {
    if (row != c.row) return nullptr;
    for (Item* it = c.first; it; it = it->next)
        if (column >= it->place && column < it->place + entryWidth(*it)) return choosable(*it) ? it : nullptr;
    return nullptr;
}

// A hit leaves the selected flag on that entry alone and makes it current; a miss changes nothing.
bool hitBar(Control& c, int column, int row, bool) {
    Item* hit = entryAt(c, column, row);
    if (!hit) return false;
    for (Item* it = c.first; it; it = it->next) it->flags &= ~kItemSelected;
    hit->flags |= kItemSelected;
    c.current = hit;
    return true;
}

bool hitByMouse(Control& c) {
    return hitBar(c, c.window->mouseColumn(), c.window->mouseRow(), true);
}

uint16_t runBar(Control& c, int mode, uint16_t) {
    return Control::runMenuBar(c, mode);
}

} // namespace

// Runs the bar as a loop of single events. `open` makes the next round act as Enter on the current
// entry, `supplied` feeds it an event without reading, and `leftward` tells which way to look past
// entries that cannot be chosen.
uint16_t Control::runMenuBar(Control& c, int mode) {
    if (!c.current) c.current = c.first;
    bool open = mode == kRunAct;
    bool leftward = false;
    std::optional<uint16_t> supplied; // the next event, from an action routine or a pull-down
    for (;;) {
        Item* cur = choosableFrom(c, c.current, !leftward);
        // Nothing to choose: the dialog goes on as after Esc.
        if (!cur) return kEsc;
        leftward = false;
        drawEntry(c, *cur, true);
        c.makeCurrent(cur);
        uint16_t event;
        if (open)
            event = kEnter;
        else if (supplied)
            event = *supplied;
        else
            event = readFor(c);
        // Both last for one round; left set, they would repeat the same event without end.
        open = false;
        supplied.reset();
        // Enter and Down keep the entry lit, since its pull-down is about to open under it.
        if (event != kEnter && event != kDown) drawEntry(c, *cur, false);

        switch (event) {
        case kTab:
        case kRight:
            c.current = nextWithText(c, cur, true);
            break;
        case kShiftTab:
        case kLeft:
            c.current = nextWithText(c, cur, false);
            // If entry 2 is disabled, Left from 3 must go on to 1; a search to the right would end
            // at 3 again.
            leftward = true;
            break;
        case kHome:
        case kF10:
            c.current = c.first;
            break;
        case kEnd:
            c.current = c.last;
            leftward = true;
            break;
        case kEsc:
            return kEsc;
        case kSpace:
            c.current = c.first;
            open = true;
            break;
        case kDown:
            open = true;
            break;
        case kDoubleClick:
            if (hitByMouse(c)) open = true;
            break;
        case kEnter: {
            if (!cur->submenu) {
                if (cur->action) {
                    // The action's result is handled in the next round like a key pressed on the
                    // bar; a command then leaves the loop.
                    supplied = cur->action(c);
                    break;
                }
                return cur->id;
            }
            Screen& w = *c.window;
            // The text cursor goes to the row under the entry, while the opener describes the
            // entry itself with the window's origin added: left 2 and place 9 give 11.
            w.moveTo(cur->place, c.row + 1);
            const MenuOpener opener{w.left() + cur->place, w.top() + c.row, entryWidth(*cur)};
            const uint16_t result = openPullDown(*cur->submenu, &opener);
            if (result == kClick) {
                // hitByMouse has already made the clicked entry current, so setting open is enough
                // to switch pull-downs. A click elsewhere goes back to the caller.
                if (hitByMouse(c)) {
                    drawEntry(c, *cur, false);
                    open = true;
                    break;
                }
                drawEntry(c, *cur, false);
                return kClick;
            }
            if (result >= kFirstCommand) {
                drawEntry(c, *cur, false);
                return result;
            }
            if (result == kLeft || result == kRight) {
                drawEntry(c, *cur, false);
                leftward = result == kLeft;
                // Passes over entries that cannot be chosen here already, because the test for a
                // pull-down must look at the entry where the move really ends.
                Item* to = choosableFrom(c, nextWithText(c, cur, !leftward), !leftward);
                c.current = to;
                // Only a neighbour with a pull-down opens; one that would act waits for Enter.
                open = to && to->submenu;
                break;
            }
            // After 0 or F10 the bar stays active and waits with the pull-down closed; other keys,
            // Esc among them, act as if pressed on the bar.
            if (result != 0 && result != kF10) supplied = result;
            break;
        }
        case kF1:
            requestHelp(c);
            break;
        case kClick:
            return kClick;
        default: {
            if (event >= kFirstCommand) return event; // an action routine's command
            // The bar's own letters are tried before the menu key test, so they open their entry
            // instead of going back to the caller.
            if (Item* hot = nextWithHotKey(c, nullptr, hotKeyFromEvent(event))) {
                c.current = hot;
                open = true;
                break;
            }
            if (isMenuKey(event)) return event;
            break;
        }
        }
    }
}

ControlKind menuBarKind() {
    return {.draw = drawBar,
            .run = runBar,
            .hit = hitBar,
            .traits = kDrawnByDialog | kOutsideFocusOrder | kKeepsFocus | kActsOnClick};
}

} // namespace ui
