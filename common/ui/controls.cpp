// The control model: controls and their items, the kinds of the control types, hot keys.
#include "common/ui/controls.h"

#include <utility>

#include "common/ui/control_kinds.h"
#include "common/ui/hint.h"

namespace ui {

namespace {

// Null until a routine is installed, and requestHelp does nothing while it is.
HelpRoutine helpRoutine = nullptr;
// Stands in for an item that was not found, so lookups can return a reference. It is shared and
// reset on each call: whatever a caller writes to it is gone at the next failed lookup.
Item& emptyItem() {
    static Item empty;
    empty = Item{};
    return empty;
}

} // namespace

// The control type is the index, so a kind's position must equal its ControlType value: kMenu is 1
// and finds focusMenuKind, kPullDown is 9 and comes last. The table is built on the first call. A
// type of 10 or more gets a kind whose routines are all null, which draw, run and hit test for.
const ControlKind& controlKind(uint16_t type) {
    // In the order of the control types.
    static const ControlKind kinds[kControlTypes] = {
        menuBarKind(),    focusMenuKind(),  listBoxKind(),    dataListKind(),    radioButtonsKind(),
        checkBoxesKind(), inputFieldKind(), pushButtonKind(), acceleratorKind(), pullDownKind()};
    static const ControlKind none;
    return type < kControlTypes ? kinds[type] : none;
}

void setHelpRoutine(HelpRoutine routine) {
    helpRoutine = routine;
}

void requestHelp(Control& control) {
    if (helpRoutine) helpRoutine(control);
}

// Finds the first "~" that is not doubled. In "A~~B~c" the pair at 1 and 2 is skipped and the "~"
// at 4 gives 'C'. A "~" at the very end has no character to mark, and the loop stops before it.
uint8_t markedHotKey(std::string_view text) {
    for (size_t i = 0; i + 1 < text.size() && text[i] != '\0'; ++i) {
        if (text[i] != '~') continue;
        if (text[i + 1] == '~') {
            ++i;
            continue;
        }
        return upperCase(static_cast<uint8_t>(text[i + 1]));
    }
    return 0;
}

void drawMarked(Screen& window, int column, int row, std::string_view text, uint8_t colour, uint8_t hot) {
    // Both colours are put back afterwards, but the text cursor is not: it has left the caller's
    // position.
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
    // New controls go to the head, so following next leads from the newest control to the oldest.
    next = w.controls;
    if (next) next->previous = this;
    w.controls = this;
    if (type == kMenuBar) w.menuBar = this;
    if (type == kListBox || type == kDataList)
        scrollBar = std::make_unique<ScrollBar>(w, &scrollPosition, colourA);
    // caption is a view, as are the hints, so the caller's text must outlive the control.
    captionHotKey = markedHotKey(caption);
    eventReader = readEvent;
}

Control::~Control() {
    detach();
}

void Control::detach() {
    // Both destroy and the destructor come here; the flag makes the second call do nothing, so a
    // destroyed control no longer touches its window.
    if (!linked_) return;
    linked_ = false;
    if (previous)
        previous->next = next;
    else if (window->controls == this)
        window->controls = next;
    if (next) next->previous = previous;
    // The window holds plain pointers to its controls; each one that names this control or its
    // scroll bar is cleared before the object can go away.
    if (window->menuBar == this) window->menuBar = nullptr;
    if (window->focusControl == this) window->focusControl = nullptr;
    if (window->lastField == this) window->lastField = nullptr;
    if (scrollBar && window->verticalBar == scrollBar.get()) window->verticalBar = nullptr;
    next = previous = nullptr;
    clearItems();
}

std::unique_ptr<Control> Control::create(Screen& window, int column, int row, uint16_t type, uint8_t colourA,
                                         uint8_t colourB) {
    return std::make_unique<Control>(window, column, row, type, colourA, colourB);
}

std::unique_ptr<Control> Control::createCaptioned(Screen& window, int column, int row, uint16_t type,
                                                  uint8_t colourA, uint8_t colourB,
                                                  std::string_view caption) {
    return std::make_unique<Control>(window, column, row, type, colourA, colourB, caption);
}

std::unique_ptr<Control> Control::createPullDown(Screen& window, uint8_t colourA, uint8_t colourB,
                                                 std::string_view caption) {
    return std::make_unique<Control>(window, window.column(), window.row(), kPullDown, colourA, colourB,
                                     caption);
}

void Control::destroy(Control& control) {
    control.detach();
}

// Tries the marked character, then an id below 256, then, for menus and lists, the first
// character. Id 113 ('q') gives 'Q'. Id 300 with the text "Open" gives 'O' in a pull-down and 0 in
// a check-box group. Id 0 yields no key and so falls through to the text.
uint8_t Control::hotKeyFor(const Item& item) const {
    uint8_t key = item.text ? markedHotKey(*item.text) : 0;
    if (!key && item.id < 256) key = upperCase(static_cast<uint8_t>(item.id));
    if (!key && item.text && !item.text->empty() &&
        (type == kMenu || type == kListBox || type == kDataList || type == kPullDown))
        key = upperCase(static_cast<uint8_t>((*item.text)[0]));
    return key;
}

// Returns an item that is in no list yet; the caller must link it, since freeItem is what deletes
// it. The control's defaults are copied now, so changing them later leaves existing items alone.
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
    // An empty string still counts as text; dropping it is what makes the cursor movement pass
    // over this item.
    last->text.reset();
    last->hotKey = 0;
    return *this;
}

Item& Control::insertFirst(uint16_t id, std::string_view text) {
    return insertAfter(nullptr, id, text);
}

// A null `after` means the front of the list. The item after the new one, or last when there is
// none, must be pointed back at it to keep both directions of the list in step. The first item
// added to an empty list also becomes current.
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
    if (!key && item.id < 256) key = upperCase(static_cast<uint8_t>(item.id));
    // The first character serves here for each control type, without the type test of hotKeyFor.
    if (!key && !text.empty()) key = upperCase(static_cast<uint8_t>(text[0]));
    item.hotKey = key;
    return *this;
}

// Before the first item this sets the default that newItem copies; once there are items it changes
// just the last one. The order of the chained calls therefore decides what a hint belongs to, and
// setHelpId works the same way.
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

// Applies to the item at the end of the list, so it has to follow the addItem it belongs to; with
// no items the routine is dropped.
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

// Goes to the oldest control first and then back towards the newest, so when an id occurs in
// several controls the oldest one's item is returned. The starting control does not matter within
// one chain.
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
    // current and firstVisible must not be left on an item about to be deleted. They move to the
    // following item, or to the one before when the last is removed, and become null with the only
    // item.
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

void Control::removeItem(Item& item) {
    freeItem(&item);
}

void Control::clearItems() {
    while (first) freeItem(first);
    current = firstVisible = nullptr;
    // Emptying a control also puts the standard event reader back, so a reader set by the caller
    // has to be set again.
    eventReader = readEvent;
}

// Here 1 asks for the last item and any other value for the first; an empty control answers 0.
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

// An empty control counts as all disabled.
bool Control::allDisabled() const {
    for (const Item* it = first; it; it = it->next)
        if (it->enabled()) return false;
    return true;
}

// Returns the number of visits, not of items. With A, B and C selected and the answers 1, 3, 1, 1,
// B is removed, the walk starts again at A, and the result is 4. Answers other than 2 and 3 just
// go on.
int Control::forEachSelected(const std::function<int(Control&, Item&)>& routine, int mode) {
    const ControlKind& kind = controlKind(type);
    auto drop = [&](Item* it) {
        freeItem(it);
        // Called after the item is unlinked and deleted, so the kind sees the list as it now
        // stands.
        if (kind.removed) kind.removed(*this);
    };
    int visited = 0;
    // Mode 3 without a selection visits the current item once, and answers 2 and 3 then mean the
    // same. With a selection it runs as mode 0 does.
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
            // The successor is taken before drop deletes the item that holds the link.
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

// Each outer pass leaves the greatest remaining text at `at`. For c, a, b the first pass gives b,
// a, c and the second a, b, c. The items keep their places in the list and trade contents, so
// current and firstVisible stay at the same position but may show another text.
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

// Without a select routine of its own, the kind gets the plain search: the first match becomes
// current and the control is redrawn, with no hint shown and no onSelect called. An unknown id
// changes nothing there.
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
    // A kind with nothing to run sends the focus on: back after Shift-Tab, otherwise forward.
    if (!kind.run) return passFocusOn(previousResult);
    return kind.run(*this, mode, previousResult);
}

bool Control::hit(int mouseColumn, int mouseRow, bool released) {
    const ControlKind& kind = controlKind(type);
    if (kind.hit && kind.hit(*this, mouseColumn, mouseRow, released)) return true;
    // The caption counts as part of the control even when its kind has no hit routine.
    return hitsCaption(*this, mouseColumn, mouseRow);
}

void Control::makeCurrent(Item* item) {
    // Set before onSelect runs, so the routine finds the new item in current. A null item clears
    // current and leaves the hint as it was.
    current = item;
    if (!item) return;
    showHint(item->hint);
    if (item->onSelect) item->onSelect(*this);
}

} // namespace ui
