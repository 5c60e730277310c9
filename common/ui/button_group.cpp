/*
 * Draws a column of marked rows and works it by keyboard and mouse, with a rule set deciding the
 * marks and what choosing means. runGroup is the loop: it draws the group, then handles one event
 * per pass and redraws just the rows that change, until a result goes back through leave. The item
 * in c.current carries the cursor; hitGroup sets it from a click, and a later runGroup starts
 * there.
 */
#include "common/ui/button_group.h"

#include <algorithm>
#include <string>

namespace ui {

namespace {

// A longest label of 10 cells gives a width of 14: the four added cells hold a mark such as "[X]
// ".
int groupWidth(const Control& c) {
    int longest = 0;
    for (const Item* it = c.first; it; it = it->next) longest = std::max(longest, shownLength(it->label()));
    return longest + 4;
}

void drawGroupItem(Control& c, Item& it, int index, bool cursor, const GroupRules& rules) {
    it.place = static_cast<uint8_t>(index);
    // A separator gets its place number but keeps its row as drawGroup painted it.
    if (!it.text) return;
    const Colours k = itemColours(c, it, cursor);
    std::string line(rules.mark(it));
    line += *it.text;
    drawMarked(*c.window, c.column, c.row + index, line, k.text, k.hot);
}

// The enabled item of the group under the mouse, or nullptr.
Item* groupItemAt(Control& c, int column, int row) {
    if (column < c.column || column >= c.column + groupWidth(c)) return nullptr;
    int index = 0;
    for (Item* it = c.first; it; it = it->next, ++index)
        if (c.row + index == row) return it->text && it->enabled() ? it : nullptr;
    return nullptr;
}

} // namespace

void drawGroup(Control& c, bool focused, const GroupRules& rules) {
    if (rules.settle) rules.settle(c);
    c.window->paint(c.column, c.row, groupWidth(c), c.itemCount(), c.colourA);
    int index = 0;
    for (Item* it = c.first; it; it = it->next, ++index)
        drawGroupItem(c, *it, index, focused && it == c.current, rules);
    drawCaption(c, focused);
}

bool hitGroup(Control& c, int column, int row, bool released, const GroupRules& rules) {
    if (Item* it = groupItemAt(c, column, row)) {
        // A press, or a release on a fixed item, still moves the cursor but chooses nothing.
        if (released && !(it->flags & kItemFixed)) rules.choose(c, *it);
        c.current = it;
        return true;
    }
    return hitsCaption(c, column, row);
}

uint16_t runGroup(Control& c, int mode, const GroupRules& rules) {
    const bool follows = rules.followsCursor;
    auto leave = [&](uint16_t result) {
        drawGroup(c, false, rules);
        return result;
    };
    // Reached by a hot key or a click: with the selection on the cursor, that item is the choice.
    if (follows && mode == kRunAct && c.current && c.current->text && c.current->enabled())
        rules.choose(c, *c.current);
    if (rules.settle) rules.settle(c);
    if (!c.current || !c.current->text) c.current = firstWithText(c);
    if (!c.current) return kTab;
    drawGroup(c, true, rules);
    // A check-box group run with kRunAct takes the preset kSpace as its first event, so an
    // enabled, unfixed cursor item is chosen without a read.
    bool pending = follows ? false : mode == kRunAct;
    uint16_t event = kSpace;
    for (;;) {
        Item* cur = c.current;
        drawGroupItem(c, *cur, indexOf(c, cur), true, rules);
        c.makeCurrent(cur);
        if (follows) c.window->placeCursor(c.column + 1, c.row + indexOf(c, cur));
        if (!pending) event = readFor(c);
        pending = false;
        Item* to = nullptr;
        switch (event) {
        case kSpace:
            if (!follows && cur->enabled() && !(cur->flags & kItemFixed)) rules.choose(c, *cur);
            continue;
        case kUp:
        case kLeft:
            to = nextWithText(c, cur, false);
            break;
        case kDown:
        case kRight:
            to = nextWithText(c, cur, true);
            break;
        case kHome:
            to = firstWithText(c);
            break;
        case kEnd:
            to = lastWithText(c);
            break;
        case kDoubleClick:
            if (!groupItemAt(c, c.window->mouseColumn(), c.window->mouseRow())) {
                if (follows) return leave(kClick);
                continue;
            }
            [[fallthrough]];
        case kEnter:
            if (follows) rules.choose(c, *cur);
            if (cur->action) {
                // The action's answer is handled in the next pass as if it had been read, so
                // pending must hold off readFor.
                event = cur->action(c);
                pending = true;
                continue;
            }
            return leave(cur->id);
        case kClick:
            return leave(kClick);
        case kF1:
            requestHelp(c);
            continue;
        case kTab:
        case kShiftTab:
            // Tab out of a radio group first chooses the cursor item; in a check-box group it goes
            // on to the default case.
            if (follows) {
                rules.choose(c, *cur);
                return leave(event);
            }
            [[fallthrough]];
        default: {
            if (isMenuKey(event)) return leave(event);
            uint16_t key = event;
            toUpperKey(key);
            // In a check-box group a hot key just moves the cursor; Space still has to choose.
            if (Item* hot = itemWithHotKey(c, key)) {
                to = hot;
                break;
            }
            return leave(event);
        }
        }
        if (to && to != cur) {
            drawGroupItem(c, *cur, indexOf(c, cur), false, rules);
            // The next pass takes its item from c.current, which this branch leaves to choose; the
            // old row is drawn again because its mark may have changed.
            if (follows) {
                rules.choose(c, *to);
                drawGroupItem(c, *cur, indexOf(c, cur), false, rules);
            } else {
                c.current = to;
            }
        }
    }
}

} // namespace ui
