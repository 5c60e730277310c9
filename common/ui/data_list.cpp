// Data-source list: a list box over data the application serves entry by entry; it holds only
// the entries of its page and fetches the others through the data routines.
#include <algorithm>
#include <string>
#include <vector>

#include "common/ui/list_box.h"

namespace ui {

namespace {

constexpr int kBeforeFirst = -1; // next() from here gives the first entry
constexpr int kLastEntry = -2;   // next() from here gives the last entry itself

struct Entry {
    int id = 0;
    const char* text = nullptr;
};

int capacity(const Control& c) {
    return c.size2 + 2;
}

bool holds(const Control& c, int id) {
    for (const Item* it = c.first; it; it = it->next)
        if (it->id == id) return true;
    return false;
}

// The entry after (or before) `id`, skipping those already held; none at the end of the data.
// A source that keeps answering with held entries is given up on after a list's length.
Entry fetch(Control& c, int id, bool forward) {
    const auto& routine = forward ? c.data.next : c.data.previous;
    if (!routine) return {};
    for (int guard = c.itemCount() + 1; guard > 0; --guard) {
        Entry e;
        e.text = routine(id, e.id);
        if (!e.text) return {};
        if (!holds(c, e.id)) return e;
        id = e.id;
    }
    return {};
}

bool isPlaceholder(const Item& it) {
    return it.id == kPlaceholderItem;
}

// While a page is fetched again, the entries that were marked; they come back marked.
const std::vector<uint16_t>* keptMarks = nullptr;

Item& add(Control& c, Item* after, const Entry& e, bool first) {
    Item& it = first ? c.insertFirst(static_cast<uint16_t>(e.id), e.text)
                     : c.insertAfter(after, static_cast<uint16_t>(e.id), e.text);
    if (keptMarks && std::find(keptMarks->begin(), keptMarks->end(), it.id) != keptMarks->end())
        it.flags |= kItemSelected;
    if (c.data.itemAdded) c.data.itemAdded(e.id, c);
    return it;
}

void drop(Control& c, Item& it) {
    if (!isPlaceholder(it) && c.data.itemRemoved) c.data.itemRemoved(it.id, c);
    c.removeItem(it);
}

void dropAll(Control& c) {
    while (c.first) drop(c, *c.first);
    c.current = c.firstVisible = nullptr;
}

void dropPlaceholders(Control& c) {
    for (Item* it = c.first; it;) {
        Item* next = it->next;
        if (isPlaceholder(*it)) c.removeItem(*it);
        it = next;
    }
}

// Marks the first held item as the first of the data and the last as the last, as known.
void markEnds(Control& c, bool atStart, bool atEnd) {
    for (Item* it = c.first; it; it = it->next) it->flags &= ~(kItemFirstData | kItemLastData);
    if (atStart && c.first) c.first->flags |= kItemFirstData;
    if (atEnd && c.last) c.last->flags |= kItemLastData;
}

bool startsData(const Control& c) {
    return c.first && (c.first->flags & kItemFirstData);
}
bool endsData(const Control& c) {
    return c.last && (c.last->flags & kItemLastData);
}

// Whether nothing follows the last held item (or precedes the first).
bool nothingAfter(Control& c) {
    return !c.last || !fetch(c, c.last->id, true).text;
}
bool nothingBefore(Control& c) {
    return !c.first || !fetch(c, c.first->id, false).text;
}

// Appends entries after the last held one (or from the first entry) up to `limit` held.
void fillForward(Control& c, int limit) {
    while (c.itemCount() < limit) {
        const Entry e = fetch(c, c.last ? c.last->id : kBeforeFirst, true);
        if (!e.text) return;
        add(c, c.last, e, false);
    }
}

// Puts entries before the first held one up to `limit` held.
void fillBackward(Control& c, int limit) {
    while (c.first && c.itemCount() < limit) {
        const Entry e = fetch(c, c.first->id, false);
        if (!e.text) return;
        add(c, nullptr, e, true);
    }
}

void filled(Control& c, bool atStart) {
    markEnds(c, atStart || nothingBefore(c), nothingAfter(c));
    if (c.data.listChanged) c.data.listChanged(c, c.hasItems() ? 0 : 1);
}

// Held entries from the first entry of the data.
void fillFromStart(Control& c) {
    dropAll(c);
    fillForward(c, capacity(c));
    c.current = c.firstVisible = c.first;
    filled(c, true);
}

// A new page from entry `e`: up to h - 1 entries in its direction, then filled up the other way.
void pageFrom(Control& c, const Entry& e, bool forward) {
    const int row = std::max(0, indexOf(c, c.current));
    const int h = capacity(c);
    dropAll(c);
    add(c, nullptr, e, true);
    if (forward) {
        fillForward(c, h - 1);
        fillBackward(c, h);
    } else {
        fillBackward(c, h - 1);
        fillForward(c, h);
    }
    c.firstVisible = c.first;
    c.current = itemAt(c, std::min(row, c.itemCount() - 1));
    filled(c, false);
}

// The held item at the end the list moves towards, and the data-end bit it would carry.
Item* endItem(Control& c, bool forward) {
    return forward ? c.last : c.first;
}
uint8_t endBit(bool forward) {
    return forward ? kItemLastData : kItemFirstData;
}

class Fetching : public ListSource {
public:
    void step(Control& c, bool forward) override {
        Item* end = endItem(c, forward);
        if (!end || isPlaceholder(*end)) return jump(c, false);
        const bool farEnd = forward ? startsData(c) : endsData(c);
        const Entry e = fetch(c, end->id, forward);
        if (!e.text) {
            end->flags |= endBit(forward);
            return;
        }
        const bool full = c.itemCount() >= capacity(c);
        if (full) drop(c, *endItem(c, !forward));
        Item& added = add(c, forward ? c.last : nullptr, e, !forward);
        c.current = &added;
        if (!forward) c.firstVisible = &added;
        const bool nearEnd = forward ? nothingAfter(c) : nothingBefore(c);
        const bool keptFar = farEnd && !full;
        markEnds(c, forward ? keptFar : nearEnd, forward ? nearEnd : keptFar);
    }
    void page(Control& c, bool forward) override {
        Item* end = endItem(c, forward);
        if (!end || isPlaceholder(*end)) return jump(c, false);
        const Entry e = fetch(c, end->id, forward);
        if (!e.text) {
            end->flags |= endBit(forward);
            c.current = end;
            return;
        }
        pageFrom(c, e, forward);
    }
    void jump(Control& c, bool toEnd) override {
        if (!toEnd) return fillFromStart(c);
        dropAll(c);
        Entry e;
        if (c.data.next) e.text = c.data.next(kLastEntry, e.id);
        if (!e.text) return filled(c, true);
        add(c, nullptr, e, true);
        fillBackward(c, capacity(c));
        c.firstVisible = c.first;
        c.current = c.last;
        filled(c, false);
    }
    void thumbPosition(Control& c, int rows) override {
        c.scrollPosition.total = static_cast<uint16_t>(rows);
        c.scrollPosition.current = static_cast<uint16_t>(startsData(c) ? 0 : endsData(c) ? rows : rows / 2);
    }
};
Fetching fetching;

// The entry `id`, or when it is gone the one that now follows its predecessor.
Entry entryAt(Control& c, int id) {
    Entry e;
    const Entry before = fetch(c, id, false);
    if (c.data.next) e.text = c.data.next(before.text ? before.id : kBeforeFirst, e.id);
    return e.text ? e : Entry{};
}

// Fetches the held page again from its first entry: the data may have changed under it. The
// cursor stays on its entry (or its row), marked entries stay marked.
void reloadPage(Control& c) {
    dropPlaceholders(c);
    if (!c.hasItems()) return fillFromStart(c);
    const int firstId = c.first->id, row = std::max(0, indexOf(c, c.current));
    const uint16_t currentId = c.current ? c.current->id : 0;
    std::vector<uint16_t> marked;
    for (const Item* it = c.first; it; it = it->next)
        if (it->selected()) marked.push_back(it->id);
    dropAll(c);
    const Entry start = entryAt(c, firstId);
    if (!start.text) return fillFromStart(c);
    keptMarks = &marked;
    add(c, nullptr, start, true);
    fillForward(c, capacity(c));
    fillBackward(c, capacity(c));
    keptMarks = nullptr;
    c.firstVisible = c.first;
    Item& same = c.findItem(currentId);
    c.current = same.id == currentId && currentId ? &same : itemAt(c, std::min(row, c.itemCount() - 1));
    filled(c, false);
}

void draw(Control& c, bool focused) {
    reloadPage(c);
    drawList(c, focused, &fetching);
}

uint16_t run(Control& c, int mode, uint16_t) {
    if (!c.hasItems()) fillFromStart(c);
    return runList(c, mode, &fetching);
}

// Reloads the held entries around entry `id`, which becomes current.
void selectEntry(Control& c, uint16_t id) {
    dropAll(c);
    const Entry target = entryAt(c, id);
    if (!target.text || target.id != id) {
        fillFromStart(c);
    } else {
        add(c, nullptr, target, true);
        const int h = capacity(c);
        fillBackward(c, (h - 1) / 2 + 1);
        fillForward(c, h);
        fillBackward(c, h);
        c.current = &c.findItem(id);
        c.firstVisible = c.first;
        filled(c, false);
    }
    drawList(c, c.focused(), &fetching);
}

// After the application removed an entry: one more from beyond the end, or before the start.
void refillEnd(Control& c) {
    const bool atStart = startsData(c);
    const int before = c.itemCount();
    fillForward(c, capacity(c));
    if (c.itemCount() == before) fillBackward(c, capacity(c));
    markEnds(c, atStart || nothingBefore(c), nothingAfter(c));
}

} // namespace

ControlKind dataListKind() {
    return {.draw = draw,
            .run = run,
            .hit = hitList,
            .select = selectEntry,
            .removed = refillEnd,
            .traits = kDrawnByDialog | kRunsEmpty};
}

} // namespace ui
