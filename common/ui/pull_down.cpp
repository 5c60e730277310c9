// Pull-down menu: a framed list of entries opened on demand at the window's text cursor,
// scrolling when the screen below the cursor is too short for it.
#include <algorithm>
#include <memory>
#include <optional>

#include "common/ui/control_kinds.h"

namespace ui {

namespace {

// Pull-downs stay within the first 25 rows, in the tall modes too.
constexpr int kMenuRows = 25;

// One opening of a menu, used for a single run(). The control keeps the entries, the current one
// and the scroll position; this object adds the window and the measured sizes. open() has to come
// before any drawing or hit test, because those use window_ and rows_ without checking them.
class OpenMenu {
public:
    OpenMenu(Control& c, const MenuOpener* opener) : c_(c), opener_(opener) {}
    uint16_t run();

private:
    void open();
    void drawRow(Item& it, bool cursor);
    void drawPage();
    int rowOf(const Item& it) const { return indexOf(c_, &it) - indexOf(c_, c_.firstVisible); }
    void bringIntoView(Item& it);
    // Chooses the current entry: the result that closes the menu, or none to go on.
    std::optional<uint16_t> choose();
    // The entry under the mouse (menu-relative cell), or nullptr.
    Item* entryUnderMouse() const;
    bool onOpener() const;
    // Closing on a click: the owner learns where it was.
    uint16_t closeOnClick();

    Control& c_;
    const MenuOpener* opener_;
    // Owned here: every way out of run() destroys the window, and its destructor puts the saved
    // cells back.
    std::unique_ptr<Window> window_;
    Item* current_ = nullptr;
    std::optional<uint16_t> supplied_; // the next event, from an action routine
    int textWidth_ = 0;
    int rows_ = 0;
};

void OpenMenu::open() {
    Screen& owner = *c_.window;
    for (const Item* it = c_.first; it; it = it->next)
        textWidth_ = std::max(textWidth_, shownLength(it->label()));
    const int count = c_.itemCount();
    // A non-zero size2 caps the entries shown at once; the 2 is for the frame rows.
    const int wanted = (c_.size2 ? std::min<int>(count, c_.size2) : count) + 2;
    const int screenRow = owner.top() + owner.row();
    // With the cursor on screen row 20 and ten entries, 12 rows are wanted but 25 - 20 leaves 5,
    // so three entries show. The floor of 3 keeps one entry row on the lowest lines, where the
    // window itself moves up to fit.
    const int height = std::max(3, std::min(wanted, kMenuRows - screenRow));
    window_ = Window::openAt(owner, owner.column(), owner.row(), textWidth_ + 4, height, c_.colourA);
    window_->setScrolls(false);
    window_->setHotColour(hotOn(c_.colourA));
    rows_ = height - 2;
}

void OpenMenu::drawRow(Item& it, bool cursor) {
    Window& w = *window_;
    const int row = rowOf(it), inner = textWidth_ + 2;
    if (row < 0 || row >= rows_) return;
    // An item without text is a separator. Column -1 and column inner are the frame's own cells,
    // so the line joins the frame on both sides.
    if (!it.text) {
        w.fillRow(-1, row, 1, c_.colourA, 0xC3);
        w.fillRow(0, row, inner, c_.colourA, 0xC4);
        w.fillRow(inner, row, 1, c_.colourA, 0xB4);
        return;
    }
    const Colours k = itemColours(c_, it, cursor);
    w.fillRow(0, row, inner, k.text, ' ');
    drawMarked(w, 1, row, *it.text, k.text, k.hot);
}

void OpenMenu::drawPage() {
    Item* it = c_.firstVisible;
    for (int row = 0; it && row < rows_; ++row, it = it->next) drawRow(*it, false);
}

// Scrolls no further than needed: with three rows and entry 2 on top, going to entry 5 makes entry
// 3 the first, which puts 5 on the bottom row.
void OpenMenu::bringIntoView(Item& it) {
    const int index = indexOf(c_, &it), top = indexOf(c_, c_.firstVisible);
    Item* first = c_.firstVisible;
    if (index < top)
        first = &it;
    else if (index >= top + rows_)
        first = itemAt(c_, index - rows_ + 1);
    if (first == c_.firstVisible) return;
    c_.firstVisible = first;
    drawPage();
}

std::optional<uint16_t> OpenMenu::choose() {
    Item& it = *current_;
    if (it.submenu) {
        Control& sub = *it.submenu;
        Screen& owner = *sub.window;
        // This is the last inner column of the menu, so the submenu's frame covers the right edge,
        // level with the entry. For left() 11 and textWidth_ 8 it is 20.
        const int column = window_->left() - 1 + textWidth_ + 2, row = window_->top() + rowOf(it);
        owner.moveTo(column - owner.left(), row - owner.top());
        const uint16_t result = openPullDown(sub, nullptr);
        // A lower result, such as the 0 of Esc, closes only the submenu.
        if (result >= kFirstCommand) return result;
        return std::nullopt;
    }
    if (it.action) {
        // run() handles the answer as if it were the next key, so an action can close the menu by
        // answering kEsc.
        supplied_ = it.action(c_);
        return std::nullopt;
    }
    return it.id;
}

Item* OpenMenu::entryUnderMouse() const {
    const int column = window_->mouseColumn(), row = window_->mouseRow();
    if (column < 0 || column >= textWidth_ + 2 || row < 0 || row >= rows_) return nullptr;
    Item* it = c_.firstVisible;
    for (int r = 0; it && r < row; ++r) it = it->next;
    return it;
}

bool OpenMenu::onOpener() const {
    if (!opener_) return false;
    // The qualified calls skip the window's own versions and give screen cells, the terms in which
    // the opener is stored.
    const int column = window_->Screen::mouseColumn(), row = window_->Screen::mouseRow();
    return row == opener_->row && column >= opener_->column && column < opener_->column + opener_->width;
}

uint16_t OpenMenu::closeOnClick() {
    c_.window->setMouseCell(window_->Screen::mouseColumn(), window_->Screen::mouseRow());
    return kClick;
}

uint16_t OpenMenu::run() {
    if (!c_.hasItems()) return 0;
    open();
    c_.firstVisible = c_.first;
    // The remembered entry is kept only when it lies on the first page, as every opening starts
    // unscrolled.
    current_ = c_.current && indexOf(c_, c_.current) < rows_ ? c_.current : c_.first;
    drawPage();
    bool upward = false;
    for (;;) {
        // Steps over entries that cannot be chosen, in the direction of the last move; without the
        // flag, Up onto a separator would bounce back down.
        if (current_) current_ = choosableFrom(c_, current_, !upward);
        upward = false;
        if (current_) {
            bringIntoView(*current_);
            drawRow(*current_, true);
            window_->placeCursor(0, rowOf(*current_));
            c_.makeCurrent(current_);
        }
        uint16_t event;
        if (supplied_) {
            event = *supplied_;
            // Cleared at once, or the same event would repeat for ever.
            supplied_.reset();
        } else {
            event = eventReader(*window_, current_ ? current_->id : 0);
        }
        if (current_) drawRow(*current_, false);
        switch (event) {
        case kTab:
        case kSpace:
        case kDown:
            if (current_) current_ = current_->next ? current_->next : c_.first;
            break;
        case kUp:
        case kShiftTab:
            if (current_) current_ = current_->previous ? current_->previous : c_.last;
            upward = true;
            break;
        case kHome:
        case kPgUp:
            current_ = c_.first;
            break;
        case kEnd:
        case kPgDn:
            current_ = c_.last;
            upward = true;
            break;
        case kEnter:
            if (!current_) break;
            if (auto result = choose()) return *result;
            break;
        case kDoubleClick:
        case kClick: {
            Item* hit = entryUnderMouse();
            if (hit) {
                if (!choosable(*hit)) break;
                current_ = hit;
                // Held down, the entry only follows the mouse; the release chooses it.
                if (event == kClick && leftHeld()) break;
                if (auto result = choose()) return *result;
                break;
            }
            if (onOpener()) break;
            return closeOnClick();
        }
        case kEsc:
            return 0;
        case kF10:
        case kLeft:
        case kRight:
            return event;
        case kF1:
            requestHelp(c_);
            break;
        default: {
            // Only an action routine answers with a command.
            if (isMenuKey(event) || event >= kFirstCommand) return event;
            if (Item* hot = nextWithHotKey(c_, current_, hotKeyFromEvent(event))) {
                current_ = hot;
                // Must come before choose(), which places a submenu by the entry's row on the
                // page.
                bringIntoView(*hot);
                if (auto result = choose()) return *result;
            }
            break;
        }
        }
    }
}

uint16_t runMenu(Control& c, int, uint16_t) {
    return openPullDown(c, nullptr);
}

} // namespace

// The temporary dies before the caller sees the result, so the menu's window is already closed by
// then.
uint16_t openPullDown(Control& menu, const MenuOpener* opener) {
    return OpenMenu(menu, opener).run();
}

uint16_t Control::runPullDown(Control& control) {
    return openPullDown(control, nullptr);
}

ControlKind pullDownKind() {
    return {.run = runMenu, .traits = kOutsideFocusOrder | kIgnoresMouse | kHidesItems};
}

ControlKind focusMenuKind() {
    return {.run = runMenu, .traits = kIgnoresMouse};
}

} // namespace ui
