#include "common/ui/controls.h"

#include <algorithm>
#include <utility>

#include "common/ui/resource.h"

namespace ui {

namespace {

HelpRoutine helpRoutine = nullptr;
ControlKind kinds[10];

uint8_t upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool isLetter(uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(uint16_t c) {
    return c >= '0' && c <= '9';
}

bool isMenuType(uint16_t type) {
    return type == kMenuBar || type == kPullDown;
}

struct Colours {
    uint8_t text, hot;
};

// Colours of an item: colour B under the cursor of the focused control, colour A otherwise,
// the disabled colour for an item that cannot be chosen.
Colours itemColours(const Control& c, const Item& item, bool cursor) {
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

uint16_t readFor(Control& c) {
    return eventReader(*c.window, c.current ? c.current->id : 0);
}

// ---- Push button

int buttonWidth(const Control& c) {
    return shownLength(c.first->label()) + 2;
}

void drawButton(Control& c, bool focused) {
    Item* it = c.first;
    if (!it) return;
    Screen& w = *c.window;
    const std::string_view text = it->label();
    const bool enabled = it->enabled();
    const int shown = shownLength(text);
    if (focused && enabled) {
        w.fillRow(c.column, c.row, 1, c.colourB, style.selectionMarkers ? 0x10 : ' ');
        drawMarked(w, c.column + 1, c.row, text, c.colourB, hotOn(c.colourB));
        w.fillRow(c.column + 1 + shown, c.row, 1, c.colourB, style.selectionMarkers ? 0x11 : ' ');
    } else {
        const Colours k = itemColours(c, *it, false);
        w.fillRow(c.column, c.row, 1, k.text, ' ');
        drawMarked(w, c.column + 1, c.row, text, k.text, k.hot);
        w.fillRow(c.column + 1 + shown, c.row, 1, k.text, ' ');
    }
    if (style.bits & kStyleShadows) {
        const int length =
            static_cast<int>(text.size()) + 2 - (text.find('~') != std::string_view::npos ? 1 : 0);
        const uint8_t background = w.colour();
        if (enabled) {
            const uint8_t shadow = background & 0x70;
            w.fillRow(c.column + length, c.row, 1, shadow, 0xDC);
            w.fillRow(c.column + 1, c.row + 1, length, shadow, 0xDF);
        } else {
            w.fillRow(c.column + length, c.row, 1, background, ' ');
            w.fillRow(c.column + 1, c.row + 1, length, background, ' ');
        }
    }
}

bool hitButton(Control& c, int column, int row, bool) {
    return c.first && row == c.row && column >= c.column && column < c.column + buttonWidth(c);
}

uint16_t pressButton(Control& c) {
    Item& it = *c.first;
    if (it.submenu) {
        c.window->moveTo(c.column, c.row + 1);
        return it.submenu->run(kRunAct, 0);
    }
    if (it.action) return it.action(c);
    return it.id;
}

uint16_t runButton(Control& c, int mode, uint16_t previous) {
    Item& it = *c.first;
    if (!it.enabled()) return previous == kShiftTab ? kShiftTab : previous == it.id ? kEnter : kTab;
    drawButton(c, true);
    c.makeCurrent(&it);
    bool initial = true;
    for (;;) {
        uint16_t event;
        if (initial && previous == it.id)
            event = kEnter;
        else if (initial && mode == kRunAct)
            event = kSpace;
        else
            event = readFor(c);
        initial = false;
        // The help button answers with the help of F1.
        if (it.id == kF1 && (event == kEnter || event == kSpace)) event = kF1;
        switch (event) {
        case kTab:
        case kEsc:
        case kShiftTab:
        case kF10:
        case kPgUp:
        case kPgDn:
        case kClick:
            drawButton(c, false);
            return event;
        case kEnter:
        case kSpace: {
            const uint16_t result = pressButton(c);
            drawButton(c, false);
            return result;
        }
        case kF1:
            requestHelp(c);
            continue;
        case kDoubleClick:
            if (hitButton(c, c.window->mouseColumn(), c.window->mouseRow(), true)) {
                const uint16_t result = pressButton(c);
                drawButton(c, false);
                return result;
            }
            continue;
        default:
            if (isMenuKey(event) || isLetter(event) || isDigit(event)) {
                drawButton(c, false);
                return event;
            }
            continue;
        }
    }
}

// ---- Check-box and radio-button groups

int groupWidth(const Control& c) {
    int longest = 0;
    for (const Item* it = c.first; it; it = it->next) longest = std::max(longest, shownLength(it->label()));
    return longest + 4;
}

void drawGroupItem(Control& c, Item& it, int index, bool cursor) {
    it.place = static_cast<uint8_t>(index);
    if (!it.text) return;
    const Colours k = itemColours(c, it, cursor);
    std::string line;
    if (c.type == kCheckGroup)
        line = it.selected() ? "[X] " : "[ ] ";
    else
        line = it.selected() ? std::string("(\x07) ") : std::string("( ) ");
    line += *it.text;
    drawMarked(*c.window, c.column, c.row + index, line, k.text, k.hot);
}

// Exactly one radio button is selected: the first selected one, else the first.
void settleRadio(Control& c) {
    Item* chosen = nullptr;
    for (Item* it = c.first; it; it = it->next)
        if (it->selected()) {
            chosen = it;
            break;
        }
    if (!chosen) chosen = c.first;
    for (Item* it = c.first; it; it = it->next) it->flags &= ~kItemSelected;
    if (chosen) chosen->flags |= kItemSelected;
    c.current = chosen;
}

void drawGroup(Control& c, bool focused) {
    if (c.type == kRadioGroup) settleRadio(c);
    c.window->paint(c.column, c.row, groupWidth(c), c.itemCount(), c.colourA);
    int index = 0;
    for (Item* it = c.first; it; it = it->next, ++index)
        drawGroupItem(c, *it, index, focused && it == c.current);
    drawCaption(c, focused);
}

// The enabled item of the group under the mouse, or nullptr.
Item* groupItemAt(Control& c, int column, int row) {
    if (column < c.column || column >= c.column + groupWidth(c)) return nullptr;
    int index = 0;
    for (Item* it = c.first; it; it = it->next, ++index)
        if (c.row + index == row) return it->text && it->enabled() ? it : nullptr;
    return nullptr;
}

bool hitGroup(Control& c, int column, int row, bool released) {
    if (Item* it = groupItemAt(c, column, row)) {
        if (released && !(it->flags & kItemFixed)) {
            if (c.type == kCheckGroup) {
                it->flags ^= kItemSelected;
            } else {
                for (Item* other = c.first; other; other = other->next) other->flags &= ~kItemSelected;
                it->flags |= kItemSelected;
            }
        }
        c.current = it;
        return true;
    }
    return hitsCaption(c, column, row);
}

void moveRadio(Control& c, Item* to) {
    c.current = to;
    for (Item* it = c.first; it; it = it->next) it->flags &= ~kItemSelected;
    if (to) to->flags |= kItemSelected;
}

uint16_t leaveGroup(Control& c, uint16_t result) {
    drawGroup(c, false);
    return result;
}

uint16_t runGroup(Control& c, int mode, uint16_t) {
    const bool radio = c.type == kRadioGroup;
    // Reached by a hot key or a click: that item is the choice.
    if (radio && mode == kRunAct && c.current && c.current->text && c.current->enabled())
        moveRadio(c, c.current);
    if (radio) settleRadio(c);
    if (!c.current || !c.current->text) c.current = firstWithText(c);
    if (!c.current) return kTab;
    drawGroup(c, true);
    bool pending = radio ? false : mode == kRunAct;
    uint16_t event = kSpace;
    for (;;) {
        Item* cur = c.current;
        drawGroupItem(c, *cur, indexOf(c, cur), true);
        c.makeCurrent(cur);
        if (radio) c.window->placeCursor(c.column + 1, c.row + indexOf(c, cur));
        if (!pending) event = readFor(c);
        pending = false;
        Item* to = nullptr;
        switch (event) {
        case kSpace:
            if (!radio && cur->enabled() && !(cur->flags & kItemFixed)) cur->flags ^= kItemSelected;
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
                if (radio) return leaveGroup(c, kClick);
                continue;
            }
            [[fallthrough]];
        case kEnter:
            if (radio) moveRadio(c, cur);
            if (cur->action) {
                event = cur->action(c);
                pending = true;
                continue;
            }
            return leaveGroup(c, cur->id);
        case kClick:
            return leaveGroup(c, kClick);
        case kF1:
            requestHelp(c);
            continue;
        case kTab:
        case kShiftTab:
            if (radio) {
                moveRadio(c, cur);
                return leaveGroup(c, event);
            }
            [[fallthrough]];
        default: {
            if (isMenuKey(event)) return leaveGroup(c, event);
            uint16_t key = event;
            toUpperKey(key);
            if (Item* hot = itemWithHotKey(c, key)) {
                to = hot;
                break;
            }
            return leaveGroup(c, event);
        }
        }
        if (to && to != cur) {
            drawGroupItem(c, *cur, indexOf(c, cur), false);
            if (radio) {
                moveRadio(c, to);
                drawGroupItem(c, *cur, indexOf(c, cur), false);
            } else {
                c.current = to;
            }
        }
    }
}

// ---- Input field

int fieldMaximum(const Control& c) {
    return c.size1 ? c.size1 : 255;
}
int fieldWidth(const Control& c) {
    return std::max<int>(1, c.size2 ? c.size2 : fieldMaximum(c));
}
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

uint16_t runField(Control& c, int, uint16_t previous) {
    Item& it = *c.first;
    if (!it.enabled()) return previous == kShiftTab ? kShiftTab : kTab;
    c.makeCurrent(&it);
    const int maximum = fieldMaximum(c), width = fieldWidth(c), column = fieldColumn(c);
    std::string work = it.value ? *it.value : std::string();
    if (static_cast<int>(work.size()) > maximum) work.resize(maximum);
    int cursor = static_cast<int>(work.size());
    int offset = std::max(0, cursor - (width - 1));
    bool insert = true, fresh = true;
    drawCaption(c, true);
    drawFieldText(c, work, offset, colours.fieldSelection, c.colourB);

    auto keep = [&] {
        if (it.value) *it.value = work;
    };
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
            if (!hitField(c, c.window->mouseColumn(), c.window->mouseRow(), true)) {
                keep();
                return leave(kClick);
            }
            [[fallthrough]];
        case kEnter:
            // Enter goes on to the dialog, which hands it to its OK button.
            keep();
            if (it.action) it.action(c);
            return leave(kEnter);
        case kEsc:
            return leave(kEsc);
        case kClick: {
            const int mc = c.window->mouseColumn();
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
                if (insert || cursor >= length) {
                    if (length < maximum) work.insert(work.begin() + cursor++, ch);
                } else {
                    work[cursor++] = ch;
                }
            }
            break;
        }
        if (cursor < offset) offset = cursor;
        if (cursor - offset >= width) offset = cursor - width + 1;
        drawFieldText(c, work, offset, c.colourB, c.colourB);
    }
}

void installBuiltIns() {
    static bool done = false;
    if (done) return;
    done = true;
    kinds[kRadioGroup] = {drawGroup, runGroup, hitGroup, nullptr, nullptr};
    kinds[kCheckGroup] = {drawGroup, runGroup, hitGroup, nullptr, nullptr};
    kinds[kInputField] = {drawField, runField, hitField, nullptr, nullptr};
    kinds[kPushButton] = {drawButton, runButton, hitButton, nullptr, nullptr};
}

Item& emptyItem() {
    static Item empty;
    empty = Item{};
    return empty;
}

} // namespace

void installControlKind(uint16_t type, const ControlKind& kind) {
    installBuiltIns();
    if (type < 10) kinds[type] = kind;
}

const ControlKind& controlKind(uint16_t type) {
    installBuiltIns();
    static const ControlKind none;
    return type < 10 ? kinds[type] : none;
}

void setHelpRoutine(HelpRoutine routine) {
    helpRoutine = routine;
}

void requestHelp(Control& control) {
    if (helpRoutine) helpRoutine(control);
}

void showHint(const Item& item) {
    Screen* s = hintScreen();
    if (!s) return;
    const int row = s->rows() - 1;
    s->Screen::moveTo(0, row);
    int column = 0;
    for (char ch : item.hint) {
        if (ch == '\0' || column >= 80) break;
        s->Screen::fillRow(column++, row, 1, 0x07, static_cast<uint8_t>(ch));
    }
    s->Screen::fillRow(column, row, 80 - column, 0x07, ' ');
}

uint8_t markedHotKey(std::string_view text) {
    for (size_t i = 0; i + 1 < text.size() && text[i] != '\0'; ++i) {
        if (text[i] != '~') continue;
        if (text[i + 1] == '~') {
            ++i;
            continue;
        }
        return upper(static_cast<uint8_t>(text[i + 1]));
    }
    return 0;
}

void drawMarked(Screen& window, int column, int row, std::string_view text, uint8_t colour, uint8_t hot) {
    const uint8_t oldColour = window.textColour(), oldHot = window.hotColour();
    window.setColour(colour);
    window.setHotColour(hot);
    window.moveTo(column, row);
    window.writeMarked(text);
    window.setColour(oldColour);
    window.setHotColour(oldHot);
}

// ---- Control

Control::Control(Screen& w, int column_, int row_, uint16_t type_, uint8_t a, uint8_t b,
                 std::string_view caption_)
    : window(&w), type(type_), column(column_), row(row_), colourA(a), colourB(b), caption(caption_) {
    installBuiltIns();
    next = w.controls;
    if (next) next->previous = this;
    w.controls = this;
    if (type == kMenuBar) w.menuBar = this;
    if (type == kListBox || type == kDataList)
        scrollBar = std::make_unique<ScrollBar>(w, &scrollPosition, colourA);
    captionHotKey = markedHotKey(caption);
    eventReader = readEvent;
}

Control::~Control() {
    detach();
}

void Control::detach() {
    if (!linked_) return;
    linked_ = false;
    if (previous)
        previous->next = next;
    else if (window->controls == this)
        window->controls = next;
    if (next) next->previous = previous;
    if (window->menuBar == this) window->menuBar = nullptr;
    if (window->focusControl == this) window->focusControl = nullptr;
    if (window->lastField == this) window->lastField = nullptr;
    if (scrollBar && window->verticalBar == scrollBar.get()) window->verticalBar = nullptr;
    next = previous = nullptr;
    clearItems();
}

Control* Control::create(Screen& window, int column, int row, uint16_t type, uint8_t colourA,
                         uint8_t colourB) {
    Control* c = new Control(window, column, row, type, colourA, colourB);
    return c;
}

Control* Control::createCaptioned(Screen& window, int column, int row, uint16_t type, uint8_t colourA,
                                  uint8_t colourB, std::string_view caption) {
    Control* c = new Control(window, column, row, type, colourA, colourB, caption);
    return c;
}

Control* Control::createPullDown(Screen& window, uint8_t colourA, uint8_t colourB, std::string_view caption) {
    Control* c = new Control(window, window.column(), window.row(), kPullDown, colourA, colourB, caption);
    return c;
}

void Control::destroy(Control* control, bool free) {
    if (!control) return;
    control->detach();
    if (free) delete control;
}

uint8_t Control::hotKeyFor(const Item& item) const {
    uint8_t key = item.text ? markedHotKey(*item.text) : 0;
    if (!key && item.id < 256) key = upper(static_cast<uint8_t>(item.id));
    if (!key && item.text && !item.text->empty() &&
        (type == kMenu || type == kListBox || type == kDataList || type == kPullDown))
        key = upper(static_cast<uint8_t>((*item.text)[0]));
    return key;
}

Item* Control::newItem(uint16_t id, std::string_view text) {
    Item* it = new Item;
    it->id = id;
    it->text = std::string(text);
    it->helpId = defaultHelpId ? defaultHelpId : id;
    it->hint = defaultHint;
    it->hotKey = hotKeyFor(*it);
    return it;
}

Control& Control::addItem(uint16_t id, std::string_view text) {
    Item* it = newItem(id, text);
    it->previous = last;
    if (last)
        last->next = it;
    else
        first = it;
    last = it;
    if (!current) current = it;
    return *this;
}

Control& Control::addSeparator() {
    addItem(0, {});
    last->text.reset();
    last->hotKey = 0;
    return *this;
}

Item& Control::insertFirst(uint16_t id, std::string_view text) {
    return insertAfter(nullptr, id, text);
}

Item& Control::insertAfter(Item* after, uint16_t id, std::string_view text) {
    Item* it = newItem(id, text);
    if (!after) {
        it->next = first;
        if (first) first->previous = it;
        first = it;
        if (!last) last = it;
    } else {
        it->previous = after;
        it->next = after->next;
        if (after->next)
            after->next->previous = it;
        else
            last = it;
        after->next = it;
    }
    if (!current) current = it;
    return *it;
}

Control& Control::setItemText(Item& item, std::string_view text) {
    item.text = std::string(text);
    uint8_t key = markedHotKey(text);
    if (!key && item.id < 256) key = upper(static_cast<uint8_t>(item.id));
    if (!key && !text.empty()) key = upper(static_cast<uint8_t>(text[0]));
    item.hotKey = key;
    return *this;
}

Control& Control::setHint(std::string_view hint) {
    if (last)
        last->hint = hint;
    else
        defaultHint = hint;
    return *this;
}

Control& Control::setHelpId(uint16_t id) {
    if (last)
        last->helpId = id;
    else
        defaultHelpId = id;
    return *this;
}

Control& Control::setAction(ActionRoutine routine) {
    if (last) last->action = std::move(routine);
    return *this;
}

Control& Control::setOnSelect(SelectRoutine routine) {
    if (last) last->onSelect = std::move(routine);
    return *this;
}

Control& Control::setSubmenu(Control* pullDown) {
    if (last) last->submenu = pullDown;
    return *this;
}

Control& Control::setValueBuffer(std::string* buffer) {
    if (last) last->value = buffer;
    return *this;
}

Control& Control::setSizes(uint8_t s2, uint8_t s1) {
    size2 = s2;
    size1 = s1;
    return *this;
}

Control& Control::setFlags(uint8_t flags) {
    if (last) last->flags |= flags;
    return *this;
}

Item& Control::findItem(uint16_t id) {
    for (Item* it = first; it; it = it->next)
        if (it->id == id) return *it;
    return emptyItem();
}

Item& Control::findItemInChain(uint16_t id) {
    Control* c = this;
    while (c->next) c = c->next;
    for (; c; c = c->previous)
        for (Item* it = c->first; it; it = it->next)
            if (it->id == id) return *it;
    return emptyItem();
}

void Control::unlinkItem(Item* it) {
    if (it->previous)
        it->previous->next = it->next;
    else
        first = it->next;
    if (it->next)
        it->next->previous = it->previous;
    else
        last = it->previous;
    if (current == it) current = it->next ? it->next : it->previous;
    if (firstVisible == it) firstVisible = it->next ? it->next : it->previous;
}

void Control::freeItem(Item* it) {
    unlinkItem(it);
    delete it;
}

bool Control::removeItem(uint16_t id) {
    for (Item* it = first; it; it = it->next)
        if (it->id == id) {
            freeItem(it);
            return true;
        }
    return false;
}

void Control::clearItems() {
    while (first) freeItem(first);
    current = firstVisible = nullptr;
    eventReader = readEvent;
}

uint16_t Control::itemId(int which) const {
    const Item* it = which == 1 ? last : first;
    return it ? it->id : 0;
}

int Control::itemCount() const {
    int n = 0;
    for (const Item* it = first; it; it = it->next) ++n;
    return n;
}

int Control::countSelected() const {
    int n = 0;
    for (const Item* it = first; it; it = it->next) n += it->selected();
    return n;
}

int Control::clearSelection() {
    int n = 0;
    for (Item* it = first; it; it = it->next) {
        n += it->selected();
        it->flags &= ~kItemSelected;
    }
    return n;
}

void Control::invertSelection() {
    for (Item* it = first; it; it = it->next) it->flags ^= kItemSelected;
}

bool Control::allDisabled() const {
    for (const Item* it = first; it; it = it->next)
        if (it->enabled()) return false;
    return true;
}

int Control::forEachSelected(const std::function<int(Control&, Item&)>& routine, int mode) {
    const ControlKind& kind = controlKind(type);
    auto drop = [&](Item* it) {
        freeItem(it);
        if (kind.removed) kind.removed(*this);
    };
    int visited = 0;
    if (mode == 3 && countSelected() == 0) {
        if (!current) return 0;
        const int answer = routine(*this, *current);
        if (answer == 2 || answer == 3) drop(current);
        return 1;
    }
    Item* it = first;
    while (it) {
        if (mode != 2 && !it->selected()) {
            it = it->next;
            continue;
        }
        ++visited;
        const int answer = routine(*this, *it);
        if (answer == 2) {
            Item* after = it->next;
            drop(it);
            it = after;
        } else if (answer == 3) {
            drop(it);
            it = first;
        } else {
            it = it->next;
        }
    }
    return visited;
}

void Control::sort(const std::function<int(std::string_view, std::string_view)>& compare) {
    for (Item* at = last; at && at != first; at = at->previous)
        for (Item* earlier = first; earlier && earlier != at; earlier = earlier->next)
            if (compare(at->label(), earlier->label()) < 0) {
                std::swap(at->id, earlier->id);
                std::swap(at->helpId, earlier->helpId);
                std::swap(at->text, earlier->text);
                std::swap(at->hint, earlier->hint);
                std::swap(at->onSelect, earlier->onSelect);
                std::swap(at->action, earlier->action);
                std::swap(at->submenu, earlier->submenu);
                std::swap(at->flags, earlier->flags);
                std::swap(at->hotKey, earlier->hotKey);
            }
}

void Control::select(uint16_t id) {
    const ControlKind& kind = controlKind(type);
    if (kind.select) {
        kind.select(*this, id);
        return;
    }
    for (Item* it = first; it; it = it->next)
        if (it->id == id) {
            current = it;
            draw(focused());
            return;
        }
}

void Control::draw(bool isFocused) {
    if (const ControlKind& kind = controlKind(type); kind.draw) kind.draw(*this, isFocused);
}

uint16_t Control::run(int mode, uint16_t previousResult) {
    const ControlKind& kind = controlKind(type);
    if (!kind.run) return previousResult == kShiftTab ? kShiftTab : kTab;
    return kind.run(*this, mode, previousResult);
}

bool Control::hit(int mouseColumn, int mouseRow, bool released) {
    const ControlKind& kind = controlKind(type);
    if (kind.hit && kind.hit(*this, mouseColumn, mouseRow, released)) return true;
    return hitsCaption(*this, mouseColumn, mouseRow);
}

void Control::makeCurrent(Item* item) {
    current = item;
    if (!item) return;
    showHint(*item);
    if (item->onSelect) item->onSelect(*this);
}

// ---- The run loop

namespace {

Control* oldest(Screen& w) {
    Control* c = w.controls;
    while (c && c->next) c = c->next;
    return c;
}

// The push button answering to `id`; `blocked` tells that only a disabled one does.
Control* buttonFor(Screen& w, uint16_t id, bool& blocked) {
    blocked = false;
    for (Control* c = w.controls; c; c = c->next) {
        if (c->type != kPushButton || !c->first || c->first->id != id) continue;
        if (c->first->enabled()) return c;
        blocked = true;
    }
    return nullptr;
}

// A control that hands the focus on without reading anything.
bool passesFocus(const Control& c) {
    if (!c.hasItems() && c.type != kDataList) return true;
    if (!controlKind(c.type).run && c.type != kAccelerator) return true;
    if ((c.type == kPushButton || c.type == kInputField) && !c.first->enabled()) return true;
    return false;
}

Control* hitControl(Screen& w) {
    const int column = w.mouseColumn(), row = w.mouseRow();
    const bool released = !leftHeld();
    for (Control* c = w.controls; c; c = c->next) {
        if (c->type == kAccelerator || c->type == kPullDown || c->type == kMenu) continue;
        if (!c->hasItems() || c->allDisabled()) continue;
        if (c->hit(column, row, released)) return c;
    }
    return nullptr;
}

} // namespace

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
                    c->current = it;
                    focusControl = c;
                    break;
                }
        if ((c->hasItems() || c->type == kDataList) && c->type != kMenu && c->type != kAccelerator &&
            c->type != kPullDown)
            c->draw(false);
    }
    if (!focusControl) focusControl = oldest(*this);

    int mode = activate ? kRunAct : kRunPlain;
    uint16_t result = 0;
    int passes = 0; // controls in a row that handed the focus on; all of them: nothing to run
    while (focusControl) {
        Control* c = focusControl;
        if (passesFocus(*c)) {
            if (++passes > count) {
                result = 0;
                break;
            }
        } else {
            passes = 0;
        }
        uint16_t r;
        if (c->type == kAccelerator && c->first) {
            r = c->first->id;
        } else if (c->type == kInputField) {
            cursorOn();
            r = c->run(mode, result);
            if (!(style.bits & kStyleCursorDuring)) cursorOff();
        } else {
            moveTo(c->column, c->row);
            r = c->run(mode, result);
        }
        if (c->type != kPushButton) lastField = c;
        mode = kRunPlain;
        result = r;
        if (c->type == kPushButton && c->first && r == c->first->id) break;

        if (r == 0) break;
        if (r == kTab) {
            if (c->type == kMenuBar) continue;
            Control* n = c->previous;
            if (!n || isMenuType(n->type)) n = oldest(*this);
            focusControl = n;
            continue;
        }
        if (r == kShiftTab) {
            Control* n = c->next;
            if (!n || isMenuType(n->type)) n = controls;
            focusControl = n;
            continue;
        }
        if (r == kF1) {
            requestHelp(*c);
            continue;
        }
        if (r == kF10) {
            if (!menuBar) break;
            focusControl = menuBar;
            continue;
        }
        if (r == kClick) {
            if (Control* h = hitControl(*this)) {
                focusControl = h;
                verticalBar = h->scrollBar.get();
                if (h->type == kPushButton || h->type == kMenuBar) mode = kRunAct;
            }
            continue;
        }
        if (menuBar && isMenuKey(r) && r < 0x178) {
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
        if (isLetter(letter)) {
            toUpperKey(letter);
            Control* target = nullptr;
            for (Control* k = controls; k && !target; k = k->next)
                if (k->captionHotKey == letter && !k->allDisabled()) target = k;
            if (!target)
                for (Control* k = controls; k && !target; k = k->next) {
                    if (k->type == kPullDown) continue;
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
            focusControl = b;
            continue;
        }
        // Only a disabled button answers: the key is dropped and the field keeps the focus.
        if (blocked) {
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

void Screen::focusItem(uint16_t id) {
    for (Control* c = controls; c; c = c->next)
        for (Item* it = c->first; it; it = it->next)
            if (it->id == id) {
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
        if (c->hasItems() && c->type != kMenu && c->type != kAccelerator && c->type != kPullDown) {
            moveTo(c->column, c->row);
            c->draw(c == focusControl);
        }
}

} // namespace ui
