// The dialog run loop: moves the focus between a window's controls and routes their results.
#include "common/ui/control_kinds.h"

namespace ui {

namespace {

// The control at the tail of the `next` chain, or null in a window without controls. Tab walks
// `previous` and wraps round to this one; Shift-Tab walks `next` and wraps to the head,
// `controls`.
Control* oldest(Screen& w) {
    Control* c = w.controls;
    while (c && c->next) c = c->next;
    return c;
}

// The push button answering to `id`; `blocked` tells that only a disabled one does.
Control* buttonFor(Screen& w, uint16_t id, bool& blocked) {
    blocked = false;
    for (Control* c = w.controls; c; c = c->next) {
        // Only the first item's id is compared. An enabled button further down the chain still
        // wins over a disabled one with the same id, so `blocked` has meaning only when null is
        // returned.
        if (!c->kind().has(kPressedById) || !c->first || c->first->id != id) continue;
        if (c->first->enabled()) return c;
        blocked = true;
    }
    return nullptr;
}

// A control that hands the focus on without reading anything.
bool passesFocus(const Control& c) {
    const ControlKind& kind = c.kind();
    if (!c.hasItems() && !kind.has(kRunsEmpty)) return true;
    if (!kind.run) return true;
    if (kind.has(kOneItem) && !c.first->enabled()) return true;
    return false;
}

// Drawn when the loop starts and by redrawControls.
bool drawnByDialog(const Control& c) {
    return (c.hasItems() || c.kind().has(kRunsEmpty)) && c.kind().has(kDrawnByDialog);
}

// The neighbour in the focus order; past its ends, or onto a control outside it, `wrap`.
Control* focusNeighbour(Control* n, Control* wrap) {
    return !n || n->kind().has(kOutsideFocusOrder) ? wrap : n;
}

Control* hitControl(Screen& w) {
    const int column = w.mouseColumn(), row = w.mouseRow();
    const bool released = !leftHeld();
    for (Control* c = w.controls; c; c = c->next) {
        if (c->kind().has(kIgnoresMouse)) continue;
        if (!c->hasItems() || c->allDisabled()) continue;
        if (c->hit(column, row, released)) return c;
    }
    return nullptr;
}

} // namespace

// Gives one control at a time its turn and lets the code it returns choose the next one. The
// return value is the id of the pressed button, a code that nothing here takes, or 0. `activate`
// counts for the first turn alone, since the mode falls back to kRunPlain after it.
uint16_t Screen::run(uint16_t initialId, bool activate) {
    focusControl = nullptr;
    lastField = nullptr;
    if (style.bits & kStyleCursorDuring)
        cursorOn();
    else
        cursorOff();

    int count = 0;
    for (Control* c = controls; c; c = c->next, ++count) {
        moveTo(c->column, c->row);
        if (initialId)
            for (Item* it = c->first; it; it = it->next)
                if (it->id == initialId) {
                    // Set before the draw below, so the control first appears with this item
                    // current. The break leaves just the item loop: a later control holding the
                    // same id would take the focus over.
                    c->current = it;
                    focusControl = c;
                    break;
                }
        if (drawnByDialog(*c)) c->draw(false);
    }
    if (!focusControl) focusControl = oldest(*this);

    int mode = activate ? kRunAct : kRunPlain;
    uint16_t result = 0;
    int passes = 0; // controls in a row that handed the focus on; all of them: nothing to run
    while (focusControl) {
        Control* c = focusControl;
        if (passesFocus(*c)) {
            // With three controls, the fourth hand-on in a row ends the loop with 0. Without this
            // count a window where nothing can be run would pass the focus round for ever.
            if (++passes > count) {
                result = 0;
                break;
            }
        } else {
            passes = 0;
        }
        const ControlKind& kind = c->kind();
        uint16_t r;
        if (kind.has(kEditsText)) {
            cursorOn();
            r = c->run(mode, result);
            if (!(style.bits & kStyleCursorDuring)) cursorOff();
        } else {
            moveTo(c->column, c->row);
            r = c->run(mode, result);
        }
        const bool button = kind.has(kPressedById);
        if (!button) lastField = c;
        mode = kRunPlain;
        result = r;
        // This has to come before the routing below: buttonFor() would find this same enabled
        // button for its own id, and the loop would keep running it.
        if (button && c->first && r == c->first->id) break;

        if (r == 0) break;
        if (r == kTab) {
            // A control with kKeepsFocus gets its next turn itself after Tab.
            if (!kind.has(kKeepsFocus)) focusControl = focusNeighbour(c->previous, oldest(*this));
            continue;
        }
        if (r == kShiftTab) {
            focusControl = focusNeighbour(c->next, controls);
            continue;
        }
        if (r == kF1) {
            requestHelp(*c);
            continue;
        }
        if (r == kF10) {
            // Without a menu bar F10 ends the loop and goes to the caller; the text editor's
            // button row takes it as save and leave.
            if (!menuBar) break;
            focusControl = menuBar;
            continue;
        }
        if (r == kClick) {
            // A click that hits no control leaves the focus alone, and the same control is run
            // again.
            if (Control* h = hitControl(*this)) {
                focusControl = h;
                verticalBar = h->scrollBar.get();
                if (h->kind().has(kActsOnClick)) mode = kRunAct;
            }
            continue;
        }
        if (menuBar && isMenuKey(r) && r <= kAltLetterLast) {
            // hotKeyOf() works in place, so it gets a copy and `r` stays whole for the tests that
            // follow.
            uint16_t letter = r;
            hotKeyOf(letter);
            for (Item* it = menuBar->first; it; it = it->next)
                if (it->text && it->enabled() && it->hotKey == letter) {
                    menuBar->current = it;
                    focusControl = menuBar;
                    mode = kRunAct;
                    break;
                }
            if (focusControl == menuBar) continue;
        }
        uint16_t letter = r;
        hotKeyOf(letter);
        // A letter is used up here even when no control answers to it, so it cannot end the loop.
        // Captions are tried before item hot keys, and an item match also runs its control in
        // kRunAct.
        if (isLetter(letter)) {
            toUpperKey(letter);
            Control* target = nullptr;
            for (Control* k = controls; k && !target; k = k->next)
                if (k->captionHotKey == letter && !k->allDisabled()) target = k;
            if (!target)
                for (Control* k = controls; k && !target; k = k->next) {
                    if (k->kind().has(kHidesItems)) continue;
                    for (Item* it = k->first; it; it = it->next)
                        if (it->text && it->enabled() && it->hotKey == letter) {
                            target = k;
                            k->current = it;
                            mode = kRunAct;
                            break;
                        }
                }
            if (target) focusControl = target;
            continue;
        }
        bool blocked = false;
        if (Control* b = buttonFor(*this, r, blocked)) {
            // The button is run next with this code as its second argument. If it returns its own
            // id, the loop ends with it.
            focusControl = b;
            continue;
        }
        // Only a disabled button answers: the key is dropped and the field keeps the focus.
        if (blocked) {
            // `result` is cleared so that the field is not handed the dropped key on its next
            // turn.
            if (lastField) focusControl = lastField;
            result = 0;
            continue;
        }
        break;
    }

    if (style.bits & kStyleCursorAfter)
        cursorOn();
    else
        cursorOff();
    return result;
}

// The first control in chain order that holds the id takes the focus; an id found nowhere changes
// nothing.
void Screen::focusItem(uint16_t id) {
    for (Control* c = controls; c; c = c->next)
        for (Item* it = c->first; it; it = it->next)
            if (it->id == id) {
                // The old control is redrawn without focus while focusControl still names it.
                if (focusControl && focusControl != c) {
                    moveTo(focusControl->column, focusControl->row);
                    focusControl->draw(false);
                }
                focusControl = c;
                c->current = it;
                moveTo(c->column, c->row);
                c->draw(true);
                return;
            }
}

void Screen::redrawControls() {
    for (Control* c = controls; c; c = c->next)
        if (c->hasItems() && c->kind().has(kDrawnByDialog)) {
            moveTo(c->column, c->row);
            c->draw(c == focusControl);
        }
}

} // namespace ui
