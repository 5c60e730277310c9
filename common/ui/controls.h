// Dialog controls and their items, placed on a window and run by its modal loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ui/events.h"
#include "common/ui/screen.h"

namespace ui {

class Control;

enum ControlType : uint16_t {
    kMenuBar = 0,
    kMenu = 1, // a pull-down menu in the focus order
    kListBox = 2,
    kDataList = 3,
    kRadioGroup = 4,
    kCheckGroup = 5,
    kInputField = 6,
    kPushButton = 7,
    kAccelerator = 8,
    kPullDown = 9, // a pull-down menu outside the focus order
};

// Item flags.
enum : uint8_t {
    kItemSelected = 0x01,
    kItemDisabled = 0x02,
    kItemFixed = 0x04,
    kItemHidden = 0x08, // input fields show one "." per character
    kItemFirstData = 0x10,
    kItemLastData = 0x20,
};

// Item ids with a meaning of their own.
enum : uint16_t {
    kHelpButton = kF1,      // a push button with this id answers with help
    kPlaceholderItem = 409, // the fixed row of an empty list
};

// Run modes: plain running, or act at once as if Space or Enter had been pressed.
enum RunMode : int { kRunPlain = 0, kRunAct = 1 };

using SelectRoutine = std::function<void(Control&)>;
using ActionRoutine = std::function<uint16_t(Control&)>; // returns the next event
// Sees the keys a list box does not handle: 0 when it took the key, else the list's result.
using KeyRoutine = std::function<uint16_t(Control&, uint16_t key)>;

struct Item {
    Item* previous = nullptr;
    Item* next = nullptr;
    uint16_t id = 0;
    uint16_t helpId = 0;
    std::optional<std::string> text; // none for a separator
    std::string_view hint;
    SelectRoutine onSelect;
    ActionRoutine action;
    Control* submenu = nullptr;
    std::string* value = nullptr; // input fields: the caller's text
    uint8_t flags = 0;
    uint8_t place = 0;
    uint8_t hotKey = 0;

    bool enabled() const { return !(flags & kItemDisabled); }
    bool selected() const { return flags & kItemSelected; }
    std::string_view label() const { return text ? std::string_view(*text) : std::string_view(); }
};

// The data routines of a data-source list.
struct DataSource {
    // The text after entry `id` (-1: the first entry, -2: the last entry itself) and its id in
    // `found`; nullptr at the end.
    std::function<const char*(int id, int& found)> next;
    std::function<const char*(int id, int& found)> previous;
    std::function<void(Control&, int empty)> listChanged;
    std::function<void(int id, Control&)> itemAdded;
    std::function<void(int id, Control&)> itemRemoved;
};

enum : uint16_t { kControlTypes = 10 };

// What the dialog run loop needs to know of a kind, so that it routes results without asking
// for control types.
enum KindTrait : uint16_t {
    kDrawnByDialog = 0x01,     // the run loop and redrawControls draw it
    kOutsideFocusOrder = 0x02, // Tab and Shift-Tab pass over it to the ends of the order
    kIgnoresMouse = 0x04,      // a click never gives it the focus
    kActsOnClick = 0x08,       // focused by a click, it acts at once
    kPressedById = 0x10,       // a push button: results equal to its id go to it and end the loop
    kEditsText = 0x20,         // runs with the hardware cursor on
    kOneItem = 0x40,           // passes the focus on while its only item is disabled
    kRunsEmpty = 0x80,         // runs without items (it fetches its own)
    kKeepsFocus = 0x100,       // Tab from it leaves the focus where it is
    kHidesItems = 0x200,       // its items answer no hot key of the dialog (a closed pull-down)
};

// What a control type does. Every type of the table has its kind, in a file of its own; a
// type outside the table is never drawn or hit, and the focus passes over it.
struct ControlKind {
    void (*draw)(Control&, bool focused) = nullptr;
    uint16_t (*run)(Control&, int mode, uint16_t previous) = nullptr;
    // The mouse cell is in the window's coordinates; `released` when the button is up again.
    bool (*hit)(Control&, int column, int row, bool released) = nullptr;
    // Makes the item with this id current (lists reload around it).
    void (*select)(Control&, uint16_t id) = nullptr;
    // After the application removed an item (lists refill their end).
    void (*removed)(Control&) = nullptr;
    uint16_t traits = 0;

    bool has(KindTrait trait) const { return traits & trait; }
};
const ControlKind& controlKind(uint16_t type);

// The help of F1 for a control's current item; installed by the help module.
using HelpRoutine = void (*)(Control&);
void setHelpRoutine(HelpRoutine routine);
void requestHelp(Control& control);

class Control {
public:
    // Made at the head of `window`'s control list, at inner (column, row).
    Control(Screen& window, int column, int row, uint16_t type, uint8_t colourA, uint8_t colourB,
            std::string_view caption = {});
    ~Control(); // unlinks the control and frees its items
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Controls made on the heap; the pointer owns them, and releasing it unlinks them.
    static std::unique_ptr<Control> create(Screen& window, int column, int row, uint16_t type,
                                           uint8_t colourA, uint8_t colourB);
    static std::unique_ptr<Control> createCaptioned(Screen& window, int column, int row, uint16_t type,
                                                    uint8_t colourA, uint8_t colourB,
                                                    std::string_view caption);
    // A pull-down at the window's text cursor.
    static std::unique_ptr<Control> createPullDown(Screen& window, uint8_t colourA, uint8_t colourB,
                                                   std::string_view caption = {});
    // Unlinks a control from its window and frees its items; the object itself stays with its
    // owner (its destructor does the same).
    static void destroy(Control& control);

    Control& addItem(uint16_t id, std::string_view text);
    Control& addSeparator();
    Item& insertFirst(uint16_t id, std::string_view text);
    Item& insertAfter(Item* item, uint16_t id, std::string_view text);
    Control& setItemText(Item& item, std::string_view text);
    Control& setHint(std::string_view hint);
    Control& setHelpId(uint16_t id);
    Control& setAction(ActionRoutine routine);
    Control& setOnSelect(SelectRoutine routine);
    Control& setSubmenu(Control* pullDown);
    Control& setValueBuffer(std::string* buffer);
    Control& setSizes(uint8_t size2, uint8_t size1);
    Control& setFlags(uint8_t flags); // or-ed into the last item's flags

    // The item with `id`, or an empty item that belongs to no control.
    Item& findItem(uint16_t id);
    // The same over the chain through `previous`, starting from the oldest control.
    Item& findItemInChain(uint16_t id);
    bool removeItem(uint16_t id);
    void removeItem(Item& item); // frees `item`, which must be one of this control's
    void clearItems();
    uint16_t itemId(int which) const;
    int countSelected() const;
    int clearSelection();
    void invertSelection();
    bool allDisabled() const;
    // Routine answers: 1 go on, 2 remove the item and go on, 3 remove it and start again.
    // Modes: 0 selected items, 2 all items, 3 selected or else the current one.
    int forEachSelected(const std::function<int(Control&, Item&)>& routine, int mode);
    // Ascending by `compare` on the item texts (an exchange sort that swaps contents).
    void sort(const std::function<int(std::string_view, std::string_view)>& compare);
    void select(uint16_t id);

    // The run operations of menus: the bar returns a command id, 27, 397 or a key for the
    // dialog; a pull-down a command id, 0 (closed with Esc), F10, Left, Right, 397 or an Alt-key.
    static uint16_t runMenuBar(Control& control, int mode);
    static uint16_t runPullDown(Control& control);

    const ControlKind& kind() const { return controlKind(type); }
    void draw(bool focused);
    uint16_t run(int mode, uint16_t previous);
    bool hit(int column, int row, bool released);
    // Makes `item` current: hint line and selection routine.
    void makeCurrent(Item* item);
    bool hasItems() const { return first != nullptr; }
    int itemCount() const;
    bool focused() const { return window->focusControl == this; }

    Control* next = nullptr;
    Control* previous = nullptr;
    Screen* window;
    uint16_t defaultHelpId = 0;
    std::string_view defaultHint;
    Item* current = nullptr;
    Item* last = nullptr;
    Item* first = nullptr;
    Item* firstVisible = nullptr; // lists
    uint16_t type;
    int column, row;
    uint8_t colourA, colourB;
    uint8_t size1 = 0, size2 = 0;
    DataSource data;
    KeyRoutine keyRoutine;
    std::string_view caption;
    uint8_t captionHotKey = 0;
    std::unique_ptr<ScrollBar> scrollBar;
    ScrollPosition scrollPosition;

private:
    Item* newItem(uint16_t id, std::string_view text);
    void freeItem(Item* item);
    void unlinkItem(Item* item);
    uint8_t hotKeyFor(const Item& item) const;
    void detach();
    bool linked_ = true;
};

// The hot key of a marked text: the upper-cased character after "~", or 0.
uint8_t markedHotKey(std::string_view text);

// Draws a caption row and marked text in the given colours (window coordinates).
void drawMarked(Screen& window, int column, int row, std::string_view text, uint8_t colour, uint8_t hot);

} // namespace ui
