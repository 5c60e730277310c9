/*
 * Edits, shows or prints a text kept as a chain of lines in a TextBuffer, in a window with scroll
 * bars and buttons. edit() repeats one cycle: update() paints the state, readEvent() brings a key
 * or mouse event, and handle() turns it into a move, a change or an exit code. The cursor is a
 * line pointer, that line's number and a column, both counted from 1, and pointer and number must
 * move together. After an event the top line is worked out again from the cursor. Loads end in
 * adopt(), which resets this state; whole-text saves go through saveTo().
 */
#include "common/ui/editor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/ui/controls.h"
#include "common/ui/help.h"
#include "common/ui/hint.h"
#include "common/ui/resource.h"
#include "host/bios/bios.h"

namespace ui {

namespace {

// Keys the editor knows beyond those of events.h.
enum : uint16_t {
    kCtrlLeft = 0x173,
    kCtrlRight = 0x174,
    kCtrlEnd = 0x175,
    kCtrlPgDn = 0x176,
    kCtrlHome = 0x177,
    kCtrlPgUp = 0x184,
    kF2 = 0x13C,
    kF7 = 0x141,
    kF8 = 0x142,
    kAltX = 0x12D,
    // Below 256, so handle() must catch it in its switch before the default branch would type it
    // as a character.
    kCtrlBackspace = 127,
};

// Takes a capital letter: ctrl('S') is 83 - 65 + 1 = 19. Being constexpr, it can stand in case
// labels.
constexpr uint16_t ctrl(char letter) {
    return static_cast<uint16_t>(letter - 'A' + 1);
}

// Messages are looked up by position through editorMessage(), so a new one belongs at the end.
const char* const kMessages[] = {
    "Operation impossible: out of memory ",
    "File not found",
    "Error in writing file ",
    "Cannot open file",
    "Unknown argument",
    "Short of memory: File truncated ",
    "Heap corrupt!!!!!!!!!",
    "Printer error",
};

constexpr uint8_t kMessageColour = 0x70;

// The letter of a prefix command, typed with or without Ctrl.
uint16_t commandLetter(uint16_t key) {
    // Code 2 and the letters b and B all give 'B', so one case label serves the three. Codes from
    // 256 up come back unchanged and match no command letter.
    if (key >= 1 && key <= 26) return static_cast<uint16_t>('A' + key - 1);
    if (key < 256) return static_cast<uint16_t>(std::toupper(key));
    return key;
}

bool isBlank(char c) {
    return c == ' ';
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper() is undefined for negative values,
    // which characters above 127 can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool fileExists(const std::string& name) {
    uint8_t attributes = 0;
    return dos::getAttributes(name, attributes) == dos::kOk;
}

// A push button on `window` with the toolkit's label and hint.
std::unique_ptr<Control> button(Screen& window, int column, int row, uint16_t id, int label, int hint) {
    // The caller owns the button and has to hold the pointer for as long as the window runs.
    auto c = std::make_unique<Control>(window, column, row, kPushButton, colours.control, colours.focus);
    c->addItem(id, toolkitText(label)).setHint(toolkitText(hint));
    return c;
}

// The column after a button's label and its shadow.
int after(const Control& c) {
    // A label 8 columns wide at column 1 puts the next button at 1 + 8 + 3 = 12.
    return c.column + shownLength(c.first->label()) + 3;
}

} // namespace

const char* editorMessage(int number) {
    if (number < 0 || number >= static_cast<int>(std::size(kMessages))) return "";
    return kMessages[number];
}

// Without a current resource file the labels and hints come out empty, but the pointer is never
// null in that case.
const char* toolkitText(int index) {
    const ResourceFile* resource = currentResource();
    return resource ? resource->text(0, index) : "";
}

TextView::TextView(Screen& parent, At at, int width, int height, uint8_t colour, std::string_view title)
    : Window(parent, at, width, height, colour, title), ownColour_(colour) {
    // Called from the body because it needs width() and height() of the finished window.
    init();
}

TextView::TextView(Screen& parent, Centred centred, int width, int height, uint8_t colour,
                   std::string_view title)
    : Window(parent, centred, width, height, colour, title), ownColour_(colour) {
    init();
}

TextView::~TextView() {
    // Cleared only when it points at the bar owned here, which is about to go; a pointer to some
    // other bar is left as it is.
    if (verticalBar == verticalBar_.get()) verticalBar = nullptr;
    if (horizontalBar == horizontalBar_.get()) horizontalBar = nullptr;
    for (auto& b : buttons_) b.reset();
    for (auto& e : focusEnds_) e.reset();
}

std::unique_ptr<TextView> TextView::openAt(Screen& parent, int x, int y, int width, int height,
                                           uint8_t colour, std::string_view title) {
    return std::make_unique<TextView>(parent, At{x, y}, width, height, colour, title);
}

std::unique_ptr<TextView> TextView::openCentred(Screen& parent, int width, int height, uint8_t colour,
                                                std::string_view title) {
    return std::make_unique<TextView>(parent, Centred{}, width, height, colour, title);
}

void TextView::init() {
    rightMargin_ = width();
    // The text must hold at least one line from here on: current_ and topLine_ are used throughout
    // without a null test.
    text_.ensureLine();
    current_ = topLine_ = text_.first();
    setMode(kEditFull);
}

// lastTextRow_ is the index of the last row, not a count, and width() is likewise the last column.
// With height() 20 the viewer's text ends at row 20 and the other modes' at row 16, which leaves
// room for the buttons.
TextView& TextView::setMode(int mode) {
    mode_ = mode;
    // View mode has no buttons, so the text takes every row.
    lastTextRow_ = std::max(mode == kEditView ? height() : height() - 4, 0);
    // The vertical bar's length comes from lastTextRow_, so the bars are placed after it is set.
    placeBars();
    return *this;
}

void TextView::placeBars() {
    verticalBar_.reset();
    horizontalBar_.reset();
    // Small views go without bars. Both pointers then stay null, and their users test for that.
    if (height() + 3 <= 6 || lastTextRow_ < 2) return;
    // The bar works on verticalPosition_ through a pointer: update() writes the place there, and
    // after a drag handle() reads it back.
    verticalBar_ = std::make_unique<ScrollBar>(*this, &verticalPosition_, frameColour());
    verticalBar_->place(width() + 1, 0, lastTextRow_);
    horizontalBar_ = std::make_unique<HScrollBar>(*this, &horizontalPosition_, frameColour());
    horizontalBar_->place(height() + 1, 0, width());
}

TextView& TextView::setHelpId(uint16_t id) {
    helpId_ = id;
    return *this;
}
TextView& TextView::setPrinter(std::string_view name) {
    printer_ = name;
    return *this;
}
TextView& TextView::setFileName(std::string_view name) {
    fileName_ = name.empty() ? "noname.txt" : std::string(name);
    return *this;
}
// Holds for the next loadFile() or editStream(); loadText() and block reads do not use it.
TextView& TextView::setByteLimit(size_t bytes) {
    byteLimit_ = bytes;
    return *this;
}
TextView& TextView::setFileChooser(FileChooser chooser) {
    fileChooser_ = std::move(chooser);
    return *this;
}
TextView& TextView::setHint(std::string_view hint) {
    hint_ = hint;
    return *this;
}
// Wrapping happens once, when a text is loaded; typing past the margin does not wrap.
TextView& TextView::setWordWrap(bool on) {
    wordWrap_ = on;
    return *this;
}

void TextView::setColours() {
    setColour(ownColour_);
}

// ---- Loading

void TextView::adopt(const TextBuffer::Loaded& loaded) {
    // An empty or unopened source may have brought no line at all, so one is made before current_
    // is set.
    text_.ensureLine();
    // Running out of memory counts as cut too: what was read stays in the view, and truncated_
    // makes a later save ask first.
    bool cut = loaded.result == TextBuffer::Load::Truncated || loaded.result == TextBuffer::Load::NoMemory;
    if (wordWrap_ && !text_.wrap(rightMargin_)) cut = true;
    // Taken after wrapping, which can change the lines.
    current_ = topLine_ = text_.first();
    lineNumber_ = topNumber_ = cursorColumn_ = 1;
    horizontalOffset_ = 0;
    modified_ = 0;
    truncated_ = cut;
    if (loaded.result == TextBuffer::Load::NoMemory) showMessage(kMessageNoMemory);
    if (truncated_) showMessage(kMessageTruncated);
}

void TextView::loadText(std::string_view bytes) {
    // From here until adopt() has run, current_ and topLine_ still point at lines of the old text,
    // so nothing that draws or moves may come between.
    text_.clear();
    adopt(text_.loadText(bytes, nullptr, tabSize_));
}

bool TextView::loadFile(std::string_view name) {
    text_.clear();
    const TextBuffer::Loaded loaded = text_.loadFile(name, nullptr, byteLimit_, tabSize_);
    adopt(loaded);
    // A file that does not exist yet starts as an empty text under its name.
    return loaded.result != TextBuffer::Load::CannotOpen;
}

// The result of loadFile() is passed over on purpose of editing: a name without a file opens as a
// new text. Print mode sends the text to the printer and never enters the key loop.
void TextView::editFile(std::string_view name) {
    setFileName(name);
    loadFile(fileName_);
    if (mode_ == kEditPrint) {
        printText();
        return;
    }
    edit();
}

// fileName_ is not touched, so a save goes to the name set earlier.
void TextView::editStream(dos::Handle handle) {
    text_.clear();
    adopt(text_.loadStream(handle, nullptr, byteLimit_, tabSize_));
    edit();
}

// ---- The key loop

void TextView::makeButtons() {
    if (mode_ != kEditFull && mode_ != kEditSimple) return;
    // With height() 20 the text ends at row 16, the separator is row 17 and the buttons are on row
    // 18.
    const int separator = height() - 3;
    // The line is drawn over the full width, frame columns included, and its two ends are then
    // written over it.
    fillRow(-1, separator, width() + 3, frameColour(), 0xCD);
    fillRow(-1, separator, 1, frameColour(), 0xC6);
    fillRow(width() + 1, separator, 1, frameColour(), 0xB5);
    const int row = height() - 2;
    struct Spec {
        uint16_t id;
        int label, hint;
    };
    // The ids are the ones pressButton() switches on; the numbers are toolkitText() indexes for
    // label and hint. The counts 5 and 2 below must follow the length of these tables.
    static constexpr Spec kFull[] = {{kEnter, 12, 13},
                                     {kEsc, 14, 15},
                                     {kEditorSaveAs, 20, 21},
                                     {kEditorRead, 18, 19},
                                     {kEditorPrint, 29, 30}};
    static constexpr Spec kSimple[] = {{kEnter, 12, 13}, {kEditorPrint, 29, 30}};
    const Spec* specs = mode_ == kEditFull ? kFull : kSimple;
    const int count = mode_ == kEditFull ? 5 : 2;
    int column = 1;
    for (int i = 0; i < count; ++i) {
        buttons_[i] = button(*this, column, row, specs[i].id, specs[i].label, specs[i].hint);
        column = after(*buttons_[i]);
    }
    // Two more controls with empty labels. When the row's loop ends with one of their ids,
    // buttonRow() has no case for it and control returns to the text.
    for (int i = 0; i < 2; ++i) {
        focusEnds_[i] = std::make_unique<Control>(*this, 0, row, kAccelerator, ownColour_, ownColour_);
        focusEnds_[i]->addItem(i == 0 ? kEditorFocusEndA : kEditorFocusEndB, "");
    }
    redrawControls();
}

void TextView::edit() {
    // 0 keeps the loop going, 1 asks for a save and then leaves, 2 leaves at once. It is reset
    // here so that the same view can be edited again.
    exitCode_ = 0;
    setColours();
    placeBars();
    makeButtons();
    // Set after placeBars(), which destroys the old bars and makes new ones.
    verticalBar = verticalBar_.get();
    horizontalBar = horizontalBar_.get();
    if (verticalBar_) verticalBar_->draw();
    if (horizontalBar_) horizontalBar_->draw();
    if (!hint_.empty()) showHint(hint_);
    cursorOn();
    while (exitCode_ == 0) {
        // Painted before waiting, so the screen shows the result of the last event while the next
        // one is awaited.
        update();
        handle(readEvent(*this, 0));
        // Leaving with a save stays when the file could not be written whole.
        if (exitCode_ == 1 && !save()) exitCode_ = 0;
    }
    cursorOff();
    // The buttons exist only while the loop runs; code that walks buttons_ has to expect null
    // entries.
    for (auto& b : buttons_) b.reset();
    for (auto& e : focusEnds_) e.reset();
    verticalBar = nullptr;
    horizontalBar = nullptr;
}

// The cases may set column and offset freely, since both are clamped after the switch. The cursor
// may stand beyond the end of its line; text is padded with blanks only when something is typed
// there.
void TextView::handle(uint16_t event) {
    // The viewer leaves on these; its editing keys find every change refused below.
    if (!editable() && (event == kEnter || event == kEsc || event == kF10 || event == kAltX)) {
        exitCode_ = 2;
        return;
    }
    switch (event) {
    case ctrl('S'):
    case kLeft:
        if (cursorColumn_ > 1) --cursorColumn_;
        break;
    case ctrl('D'):
    case kRight:
        // The highest column is kLineLimit + 1, the place just behind the last character of a full
        // line.
        if (cursorColumn_ <= TextBuffer::kLineLimit) ++cursorColumn_;
        break;
    case ctrl('E'):
    case kUp:
        if (current_->previous) goTo(current_->previous, lineNumber_ - 1);
        break;
    case ctrl('X'):
    case kDown:
        if (current_->next) goTo(current_->next, lineNumber_ + 1);
        break;
    case ctrl('A'):
    case kCtrlLeft:
        wordLeft();
        break;
    case ctrl('F'):
    case kCtrlRight:
        wordRight();
        break;
    case ctrl('R'):
    case kPgUp:
        pageUp();
        break;
    case ctrl('C'):
    case kPgDn:
        pageDown();
        break;
    case ctrl('W'):
    case kBarUp:
        scrollBy(-1);
        break;
    case ctrl('Z'):
    case kBarDown:
        scrollBy(1);
        break;
    case kHome:
        cursorColumn_ = 1;
        break;
    case kEnd:
        cursorColumn_ = current_->length() + 1;
        break;
    case kCtrlHome:
        goTo(topLine_, topNumber_);
        cursorColumn_ = 1;
        break;
    case kCtrlEnd: {
        Line* line = topLine_;
        int number = topNumber_;
        for (int r = 0; r < lastTextRow_ && line->next; ++r, ++number) line = line->next;
        goTo(line, number);
        cursorColumn_ = current_->length() + 1;
        break;
    }
    case kCtrlPgUp:
    case kBarTop:
        goTo(text_.first(), 1);
        cursorColumn_ = 1;
        break;
    case kCtrlPgDn:
    case kBarBottom:
        goTo(text_.last(), text_.lineCount());
        cursorColumn_ = current_->length() + 1;
        break;
    case kBarDrag:
        // The bar counts from 0, line numbers from 1.
        goToNumber(verticalPosition_.current + 1);
        break;
    case kBarRight:
        horizontalOffset_ = std::min(horizontalOffset_ + 1, TextBuffer::kLineLimit);
        break;
    case kBarLeft:
        horizontalOffset_ = std::max(horizontalOffset_ - 1, 0);
        break;
    case kTrackRight:
        horizontalOffset_ = std::min(horizontalOffset_ + tabSize_, TextBuffer::kLineLimit);
        break;
    case kTrackLeft:
        horizontalOffset_ = std::max(horizontalOffset_ - tabSize_, 0);
        break;
    case kBarHDrag:
        horizontalOffset_ = std::min<int>(horizontalPosition_.current, TextBuffer::kLineLimit);
        break;
    case kBarLeftEnd:
        horizontalOffset_ = 0;
        break;
    case kBarRightEnd:
        // Negative when the view is wider than the line limit; clampCursor() then makes it 0.
        horizontalOffset_ = TextBuffer::kLineLimit - width();
        break;
    case ctrl('J'):
        cursorColumn_ = cursorColumn_ == leftMargin_ ? current_->length() + 1 : leftMargin_;
        break;
    case kEnter:
        splitLine();
        break;
    case ctrl('N'):
        // Splitting at the end of the text leaves this line whole and opens an empty one below it.
        cursorColumn_ = current_->length() + 1;
        splitLine();
        break;
    case kTab:
        insertTab();
        break;
    case ctrl('G'):
    case kDel:
        deleteUnder();
        break;
    case kBackspace:
        deleteBefore();
        break;
    case ctrl('T'):
    case kCtrlBackspace:
        deleteWordRight();
        break;
    case ctrl('Y'):
        deleteLine();
        break;
    case ctrl('V'):
    case kIns:
        insert_ = !insert_;
        break;
    case ctrl('B'):
        reformat();
        break;
    case ctrl('L'):
        repeatSearch();
        break;
    case ctrl('P'):
        insertControl();
        break;
    case ctrl('K'):
        // The second key is read right here, so a two-key command is finished within a single call
        // of handle().
        blockCommand(readEvent(*this, 0));
        break;
    case ctrl('Q'):
        quickCommand(readEvent(*this, 0));
        break;
    case kF7:
        if (editable()) text_.markBlock(current_, text_.blockEnd);
        break;
    case kF8:
        if (editable()) text_.markBlock(text_.blockBegin, current_);
        break;
    case kDoubleClick:
        if (editable()) markLine();
        break;
    case kClick:
        click();
        break;
    case kShiftTab:
        buttonRow(kEditorPrint);
        break;
    case kF1:
        help();
        break;
    case kEsc:
        leaveAsking();
        break;
    case kF10:
    case kAltX:
        saveAndLeave();
        break;
    default:
        // Keys that name a letter for a menu are offered to the buttons; with no buttons on show
        // they have no effect.
        if (isMenuKey(event)) {
            buttonForHotKey(event);
        } else if (event >= 32 && event < 256) {
            typeCharacter(static_cast<uint8_t>(event));
        }
        // Ctrl-U, F2 to F6, F9 and the shifted and Ctrl function keys do nothing.
        break;
    }
    // The order matters: scrollToCursor() works from the column, which must be in range by then.
    clampCursor();
    scrollToCursor();
}

void TextView::clampCursor() {
    cursorColumn_ = std::clamp(cursorColumn_, 1, TextBuffer::kLineLimit + 1);
    horizontalOffset_ = std::clamp(horizontalOffset_, 0, TextBuffer::kLineLimit);
}

// ---- Moving

void TextView::goTo(Line* line, int number) {
    // `number` must be the position of `line` in the text. Nothing checks it here, and later moves
    // count on from it, so a wrong value would stay wrong.
    current_ = line;
    lineNumber_ = number;
}

void TextView::goToNumber(int number) {
    number = std::clamp(number, 1, text_.lineCount());
    Line* line = current_;
    int at = lineNumber_;
    while (at < number && line->next) line = line->next, ++at;
    while (at > number && line->previous) line = line->previous, --at;
    goTo(line, at);
}

void TextView::setTop(Line* line, int number) {
    topLine_ = line;
    topNumber_ = number;
}

void TextView::scrollToCursor() {
    const int rows = lastTextRow_ + 1;
    int row = lineNumber_ - topNumber_;
    if (row < 0) row = 0;
    if (row >= rows) row = rows - 1;
    // The top line is found again from the cursor: lines may have gone since it was set.
    Line* line = current_;
    int number = lineNumber_;
    // Stops early at the start of the text, and the number goes down with the pointer, so the two
    // still agree.
    for (int r = 0; r < row && line->previous; ++r) line = line->previous, --number;
    setTop(line, number);
    const int column = cursorColumn_ - 1;
    // The text shifts sideways no more than needed: with width() 70 and offset 0, column index 75
    // gives offset 5.
    if (column < horizontalOffset_) horizontalOffset_ = column;
    if (column > horizontalOffset_ + width()) horizontalOffset_ = column - width();
}

// Skips blanks first and then the word before them: in "one two" column 5 goes to column 1. At the
// start of a line it goes to the end of the previous one, and from beyond the text it starts at
// the text's end.
void TextView::wordLeft() {
    const std::string& s = current_->text;
    int i = std::min(cursorColumn_ - 1, current_->length());
    if (i == 0) {
        if (!current_->previous) return;
        goTo(current_->previous, lineNumber_ - 1);
        cursorColumn_ = current_->length() + 1;
        return;
    }
    while (i > 0 && isBlank(s[i - 1])) --i;
    while (i > 0 && !isBlank(s[i - 1])) --i;
    cursorColumn_ = i + 1;
}

// Passes the rest of the word and the blanks behind it: in "one two" column 1 goes to column 5.
void TextView::wordRight() {
    const std::string& s = current_->text;
    int i = cursorColumn_ - 1;
    if (i >= current_->length()) {
        if (!current_->next) return;
        goTo(current_->next, lineNumber_ + 1);
        // `s` still refers to the line just left, so the new line is read through current_.
        const size_t first = current_->text.find_first_not_of(' ');
        cursorColumn_ = first == std::string::npos ? 1 : static_cast<int>(first) + 1;
        return;
    }
    while (i < current_->length() && !isBlank(s[i])) ++i;
    while (i < current_->length() && isBlank(s[i])) ++i;
    cursorColumn_ = i + 1;
}

void TextView::pageUp() {
    const int rows = lastTextRow_ + 1;
    const int row = lineNumber_ - topNumber_;
    goToNumber(lineNumber_ - rows);
    topNumber_ = std::max(lineNumber_ - row, 1);
}

void TextView::pageDown() {
    const int rows = lastTextRow_ + 1;
    const int row = lineNumber_ - topNumber_;
    goToNumber(lineNumber_ + rows);
    topNumber_ = std::max(lineNumber_ - row, 1);
}

void TextView::scrollBy(int lines) {
    const int rows = lastTextRow_ + 1;
    if (lines < 0 && topLine_->previous) {
        setTop(topLine_->previous, topNumber_ - 1);
        if (lineNumber_ - topNumber_ >= rows) goTo(current_->previous, lineNumber_ - 1);
    } else if (lines > 0 && topLine_->next) {
        setTop(topLine_->next, topNumber_ + 1);
        if (lineNumber_ < topNumber_) goTo(current_->next, lineNumber_ + 1);
    }
}

// ---- Editing

void TextView::refuse() {
    bios::sound(kRefusedTone, kRefusedMilliseconds);
}

void TextView::noMemory() {
    // The text is left as it was: nothing is dropped to make room.
    showMessage(kMessageNoMemory);
}

void TextView::typeCharacter(uint8_t c) {
    if (!editable()) return;
    // The change is made on a copy, so a line that is too long or does not fit in memory leaves
    // the text as it was.
    std::string s = current_->text;
    const size_t at = static_cast<size_t>(cursorColumn_ - 1);
    // Typing beyond the end fills the gap: "ab" with the cursor in column 5 gets two blanks before
    // the new character.
    if (s.size() < at) s.resize(at, ' ');
    // Overwriting needs a character to replace, so at the end of the line both modes insert.
    if (insert_ || at >= s.size())
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(c));
    else
        s[at] = static_cast<char>(c);
    if (s.size() > static_cast<size_t>(TextBuffer::kLineLimit)) return refuse();
    if (!text_.setText(current_, s)) return noMemory();
    // Moved only after the text has taken the character.
    ++cursorColumn_;
    changed();
}

void TextView::insertTab() {
    if (!editable()) return;
    // Blanks up to the next tab stop: with a tab size of 8, column 6 needs 3 and lands on column
    // 9, while column 1 needs the full 8.
    const int count = tabSize_ - (cursorColumn_ - 1) % tabSize_;
    std::string s = current_->text;
    const size_t at = static_cast<size_t>(cursorColumn_ - 1);
    if (s.size() < at) s.resize(at, ' ');
    s.insert(at, static_cast<size_t>(count), ' ');
    if (s.size() > static_cast<size_t>(TextBuffer::kLineLimit)) return refuse();
    // Blanks at the end are no text: only move there.
    if (at < current_->text.size() && !text_.setText(current_, s)) return noMemory();
    // This test gives the same answer as before setText(), because the line can only have grown.
    if (at < current_->text.size()) changed();
    cursorColumn_ += count;
}

// Cuts the line at the cursor, drops the blanks at the end of the first half and indents the
// second. "    foo bar" split in column 9 gives "    foo" and "    bar", with the cursor in column
// 5.
void TextView::splitLine() {
    if (!editable()) return;
    const std::string& s = current_->text;
    const size_t at = std::min<size_t>(static_cast<size_t>(cursorColumn_ - 1), s.size());
    std::string head = s.substr(0, at);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    std::string rest = s.substr(at);
    size_t indent = 0;
    if (autoIndent_ && cursorColumn_ > leftMargin_) {
        // A line of blanks gives no indent, and a cut inside the leading blanks gives no more than
        // the blanks before the cursor.
        indent = s.find_first_not_of(' ');
        if (indent == std::string::npos) indent = 0;
        indent = std::min(indent, at);
        if (rest.size() + indent > static_cast<size_t>(TextBuffer::kLineLimit)) indent = 0;
    }
    // An empty rest stays empty; the cursor still goes to the indent, and typing there adds the
    // blanks.
    if (!rest.empty()) rest.insert(0, indent, ' ');
    // The new line is made first because this step can fail, and the old line is then still whole.
    Line* made = text_.insertAfter(current_, rest);
    if (!made) return noMemory();
    text_.setText(current_, head); // shorter: always fits
    // The line just made may lie inside the block, so the per-line marks are set again.
    if (text_.blockValid()) text_.refreshBlockMarks();
    goTo(made, lineNumber_ + 1);
    cursorColumn_ = static_cast<int>(indent) + 1;
    changed();
}

void TextView::joinNext() {
    Line* next = current_->next;
    if (!next) return;
    // Tested before either line is touched. On the last line of the text there is nothing to join,
    // and the call ends without a sound.
    if (current_->length() + next->length() > TextBuffer::kLineLimit) return refuse();
    // The joined text is stored before the next line is erased, so lack of memory loses nothing.
    if (!text_.setText(current_, current_->text + next->text)) return noMemory();
    text_.erase(next);
    changed();
}

void TextView::deleteUnder() {
    if (!editable()) return;
    const int at = cursorColumn_ - 1;
    // At or beyond the end of the line there is no character to delete, so the next line is drawn
    // up instead.
    if (at >= current_->length()) return joinNext();
    std::string s = current_->text;
    s.erase(static_cast<size_t>(at), 1);
    text_.setText(current_, s);
    changed();
}

void TextView::deleteBefore() {
    if (!editable()) return;
    if (cursorColumn_ > 1) {
        --cursorColumn_;
        // Behind the end of the text the key only moves the cursor: with "abc", column 4 deletes
        // the c, but column 5 just steps back to 4.
        if (cursorColumn_ <= current_->length()) {
            std::string s = current_->text;
            s.erase(static_cast<size_t>(cursorColumn_ - 1), 1);
            text_.setText(current_, s);
            changed();
        }
        return;
    }
    Line* previous = current_->previous;
    if (!previous) return;
    if (previous->length() + current_->length() > TextBuffer::kLineLimit) return refuse();
    // Worked out before the texts are joined, since it marks the seam where the cursor goes.
    const int column = previous->length() + 1;
    if (!text_.setText(previous, previous->text + current_->text)) return noMemory();
    Line* gone = current_;
    // The cursor leaves the line before it is erased. topLine_ may still name the erased line,
    // which is why scrollToCursor() rebuilds it from current_.
    goTo(previous, lineNumber_ - 1);
    text_.erase(gone);
    cursorColumn_ = column;
    changed();
}

// Removes a word with the blanks after it: "one two" in column 1 becomes "two". On a blank only
// the run of blanks goes, and at the end of a line the next one is joined on.
void TextView::deleteWordRight() {
    if (!editable()) return;
    const int at = cursorColumn_ - 1;
    const std::string& s = current_->text;
    if (at >= current_->length()) return joinNext();
    size_t end = static_cast<size_t>(at);
    if (!isBlank(s[end]))
        while (end < s.size() && !isBlank(s[end])) ++end;
    while (end < s.size() && isBlank(s[end])) ++end;
    std::string t = s;
    t.erase(static_cast<size_t>(at), end - static_cast<size_t>(at));
    text_.setText(current_, t);
    changed();
}

void TextView::deleteLine() {
    if (!editable()) return;
    changed();
    // The last remaining line is emptied, not erased, to keep the text from having no line. Since
    // it stays, the marks on it are dropped separately.
    if (!current_->next && !current_->previous) {
        text_.forgetMarks(current_);
        text_.setText(current_, "");
        cursorColumn_ = 1;
        return;
    }
    Line* gone = current_;
    // The following line moves up and takes over this line's number; with none following, the
    // cursor goes back one line and its number drops by one.
    if (gone->next)
        goTo(gone->next, lineNumber_);
    else
        goTo(gone->previous, lineNumber_ - 1);
    text_.erase(gone);
    cursorColumn_ = 1;
    if (text_.blockValid()) text_.refreshBlockMarks();
}

void TextView::reformat() {
    if (!editable()) return;
    Line* last = text_.reformat(current_, rightMargin_);
    int number = lineNumber_;
    for (Line* l = current_; l && l != last; l = l->next) ++number;
    goTo(last, number);
    if (current_->next) goTo(current_->next, lineNumber_ + 1);
    cursorColumn_ = 1;
    if (text_.blockValid()) text_.refreshBlockMarks();
    changed();
}

void TextView::insertControl() {
    if (!editable()) return;
    Window box(*this, Centred{}, 36, 3, ownColour_);
    box.write("<CtrlP> Enter control character");
    const uint16_t key = readEvent(box, 0);
    // Line ends would break the rule that a line holds no break, and codes from 256 up or 0 are no
    // characters.
    if (key == kEnter || key == '\n' || key >= 256 || key == 0) return;
    // Ctrl-P types what no other key can: the control codes go in as they are.
    const bool keepInsert = insert_;
    typeCharacter(static_cast<uint8_t>(key));
    insert_ = keepInsert;
}

// ---- Blocks

void TextView::markLine() {
    // A block consists of whole lines, so equal ends mark one line.
    text_.markBlock(current_, current_);
}

void TextView::copyBlock() {
    if (!text_.blockValid()) return refuse();
    // The copy goes in below the current line, so lineNumber_ stays right.
    if (!text_.copyBlockAfter(current_)) return noMemory();
    changed();
}

void TextView::moveBlock() {
    // A line inside the block cannot be the target, as it would be moved along with the block.
    if (!text_.blockValid() || current_->blockMark) return refuse();
    text_.moveBlockAfter(current_);
    lineNumber_ = text_.numberOf(current_);
    changed();
}

void TextView::deleteBlock() {
    if (!text_.blockValid()) return refuse();
    // The current line may be part of the block, so the cursor goes to the line handed back.
    Line* landing = text_.deleteBlock();
    goTo(landing, text_.numberOf(landing));
    cursorColumn_ = 1;
    changed();
}

// Reads a file into the text at the current line and marks what came in as the block. It tests for
// editing itself, because the button row calls it directly as well.
void TextView::readBlock() {
    if (!editable()) return;
    std::string name;
    if (fileChooser_)
        name = fileChooser_();
    else if (!askInput("Block read: ", "Enter filename", name))
        return;
    if (name.empty()) return;
    name = upper(name);
    // The byte limit of the main text is not passed on. A read cut short keeps the lines it
    // brought and reports the reason afterwards.
    const TextBuffer::Loaded loaded = text_.loadFile(name, current_, 0, tabSize_);
    if (loaded.result == TextBuffer::Load::CannotOpen) return showMessage(kMessageNotFound);
    if (loaded.first) {
        text_.markBlock(loaded.first, loaded.last);
        changed();
    }
    if (loaded.result == TextBuffer::Load::NoMemory) showMessage(kMessageNoMemory);
    if (loaded.result == TextBuffer::Load::Truncated) showMessage(kMessageTruncated);
}

// Writes the marked lines to a file of their own. modified_ stays as it is, since the text's own
// file is not written.
void TextView::writeBlock() {
    if (!text_.blockValid()) return refuse();
    std::string name;
    if (!askInput("Block write: ", "Enter filename", name) || name.empty()) return;
    if (fileExists(name) && !askYesNo("File exists! Do you want to overwrite ?")) return;
    const TextBuffer::Save saved = text_.saveLines(name, text_.blockBegin, text_.blockEnd);
    if (saved == TextBuffer::Save::CannotOpen) showMessage(kMessageCannotOpen);
    if (saved == TextBuffer::Save::WriteError) showMessage(kMessageWriteError);
}

void TextView::blockCommand(uint16_t key) {
    const uint16_t letter = commandLetter(key);
    switch (letter) {
    // Bookmarks come before the test for editing, so they can be set in a view that refuses
    // changes. Key '1' is entry 0.
    case '1':
    case '2':
    case '3':
        text_.bookmarks[letter - '1'] = current_;
        return;
    default:
        break;
    }
    if (!editable()) return;
    switch (letter) {
    case 'B':
        text_.markBlock(current_, text_.blockEnd);
        break;
    case 'K':
        text_.markBlock(text_.blockBegin, current_);
        break;
    case 'L':
        markLine();
        break;
    case 'H':
        text_.unmarkBlock();
        break;
    case 'C':
        copyBlock();
        break;
    case 'V':
        moveBlock();
        break;
    case 'Y':
        deleteBlock();
        break;
    case 'R':
        readBlock();
        break;
    case 'W':
        writeBlock();
        break;
    case 'S':
        saveTo(fileName_, true);
        break;
    case 'D':
        // The text is already written, so the code is 2; with 1 edit() would save it a second
        // time.
        if (saveTo(fileName_, true)) exitCode_ = 2;
        break;
    case 'Q':
        leaveAsking();
        break;
    case 'P':
        printText();
        break;
    default:
        break;
    }
}

void TextView::quickCommand(uint16_t key) {
    const uint16_t letter = commandLetter(key);
    switch (letter) {
    case 'S':
        cursorColumn_ = 1;
        break;
    case 'D':
        cursorColumn_ = current_->length() + 1;
        break;
    case 'R':
        goTo(text_.first(), 1);
        cursorColumn_ = 1;
        break;
    case 'C':
        goTo(text_.last(), text_.lineCount());
        cursorColumn_ = current_->length() + 1;
        break;
    case 'F':
        find();
        break;
    case 'A':
        if (editable()) findAndReplace();
        break;
    case 'I':
        autoIndent_ = !autoIndent_;
        break;
    case '1':
    case '2':
    case '3':
        if (Line* mark = text_.bookmarks[letter - '1']) {
            // The number is counted from the text, because lines may have been added or removed
            // above the mark since it was set.
            goTo(mark, text_.numberOf(mark));
            setTop(current_, lineNumber_);
        }
        break;
    default:
        break;
    }
}

// ---- Find and replace

void TextView::showMatch(const TextBuffer::Match& match) {
    // Counts downwards from the current line, so the match must lie on it or below it.
    int number = lineNumber_;
    for (Line* l = current_; l && l != match.line; l = l->next) ++number;
    const bool shown = number >= topNumber_ && number <= topNumber_ + lastTextRow_;
    goTo(match.line, number);
    cursorColumn_ = match.column + 1;
    if (!shown) setTop(current_, lineNumber_);
}

bool TextView::searchNext() {
    // The column passed counts from 0 and the cursor's from 1, so the search begins one character
    // behind the cursor and a repeated search moves on from the match it stands on.
    const TextBuffer::Match match = text_.find(findText_, current_, cursorColumn_);
    if (!match.line) return false;
    showMatch(match);
    return true;
}

void TextView::find() {
    // The last pattern is offered for editing; cancelling or clearing it keeps the old one for
    // Ctrl-L.
    std::string pattern = findText_;
    if (!askInput(" Find: ", "", pattern) || pattern.empty()) return;
    findText_ = pattern;
    lastSearch_ = Search::Find;
    searchNext();
}

void TextView::findAndReplace() {
    std::string pattern = findText_, with = replaceText_;
    if (!askInput(" Replace: Find: ", "", pattern) || pattern.empty()) return;
    // Both questions must be answered before either text is stored. An empty replacement is
    // accepted and removes the match.
    if (!askInput(" Replace: Change to:  ", "", with)) return;
    findText_ = pattern;
    replaceText_ = with;
    lastSearch_ = Search::Replace;
    repeatSearch();
}

void TextView::repeatSearch() {
    if (lastSearch_ == Search::Find) {
        searchNext();
        return;
    }
    if (lastSearch_ != Search::Replace || !editable()) return;
    if (!searchNext()) return;
    // Shows the match on the screen before the question box opens over the text.
    update();
    const uint16_t answer = askReplace();
    // Any other answer leaves the cursor on the match with the text unchanged.
    if (answer != kEnter && answer != kAnswerAll) return;
    const int length = static_cast<int>(findText_.size());
    const int step = static_cast<int>(replaceText_.size());
    for (;;) {
        if (text_.replace(current_, cursorColumn_ - 1, length, replaceText_))
            changed();
        else
            refuse(); // the line would grow past its limit
        // Only the "All" answer goes on. Replacing "a" by "aa" in column 1 continues at index 1 -
        // 1 + 2 = 2, behind both new letters.
        if (answer != kAnswerAll) return;
        // The next match is looked for after what was put in, so it is never matched again.
        const TextBuffer::Match next = text_.find(findText_, current_, cursorColumn_ - 1 + step);
        if (!next.line) return;
        showMatch(next);
    }
}

// ---- Buttons and the mouse

void TextView::pressButton(uint16_t id) {
    switch (id) {
    case kEnter:
        // In both editing modes: the text written is what OK is pressed for.
        saveAndLeave();
        break;
    case kEsc:
        // The button leaves at once and drops the changes, while the Esc key goes through
        // leaveAsking().
        exitCode_ = 2;
        break;
    case kEditorSaveAs: {
        std::string name;
        if (!askInput(" Save File As: ", "", name)) break;
        if (!name.empty()) fileName_ = name;
        // saveTo() sets the count of changes to 0; it is put back so that leaving still asks about
        // them after a copy was written.
        const int kept = modified_;
        if (saveTo(fileName_, true)) modified_ = kept;
        break;
    }
    case kEditorRead:
        readBlock();
        break;
    case kEditorPrint:
        printText();
        break;
    default:
        break;
    }
}

bool TextView::buttonForHotKey(uint16_t event) {
    uint16_t key = event;
    // hotKeyOf() changes its argument into the form in which the buttons keep their hot keys.
    hotKeyOf(key);
    for (auto& b : buttons_)
        if (b && b->first && b->first->hotKey == key && b->first->enabled()) {
            pressButton(b->first->id);
            return true;
        }
    return false;
}

void TextView::buttonRow(uint16_t initial) {
    if (mode_ != kEditFull && mode_ != kEditSimple) return;
    // Runs the dialog loop over this view's buttons, starting on `initial`, and then acts on the
    // id or key that ended it.
    const uint16_t result = Screen::run(initial);
    // The dialog loop has set the cursor by the window's style, so the editor's colour and cursor
    // are brought back here.
    setColours();
    cursorOn();
    switch (result) {
    case kEnter:
        // Only the OK button answers 13 on this row.
        pressButton(kEnter);
        break;
    case kEsc:
        // The simple mode has no Cancel button, so there Esc just goes back to the text.
        if (mode_ == kEditFull) pressButton(kEsc);
        break;
    case kEditorSaveAs:
    case kEditorRead:
    case kEditorPrint:
        pressButton(result);
        break;
    case kF10:
    case 'X':
    case 'x':
    case kAltX:
        saveAndLeave();
        break;
    default:
        break;
    }
}

void TextView::click() {
    const int column = mouseColumn(), row = mouseRow();
    for (auto& b : buttons_)
        if (b && b->hit(column, row, true)) {
            // A disabled button still uses the click up, so it does not move the cursor.
            if (b->first->enabled()) pressButton(b->first->id);
            return;
        }
    if (row < 0 || row > lastTextRow_ || column < 0 || column > width()) return;
    goToNumber(topNumber_ + row);
    cursorColumn_ = horizontalOffset_ + column + 1;
}

// ---- Leaving, saving and printing

void TextView::leaveAsking() {
    // Nothing can have changed in a view that refuses editing, so it leaves without a question.
    if (!editable()) {
        exitCode_ = 2;
        return;
    }
    switch (askSaveChanges()) {
    case kEnter:
        if (saveTo(fileName_, true)) exitCode_ = 2;
        break;
    // Here this code means No, and askSaveChanges() also gives it for an unchanged text. Results
    // without a case, Cancel among them, keep the editor open.
    case kAnswerAll:
        exitCode_ = 2;
        break;
    default:
        break;
    }
}

void TextView::saveAndLeave() {
    // The save itself is left to edit(), which stays in the loop if it fails.
    exitCode_ = editable() ? 1 : 2;
}

bool TextView::save() {
    // Leaving writes over the text's own file without the question whether it exists; the one
    // about a truncated text still comes.
    return saveTo(fileName_, false);
}

bool TextView::saveTo(const std::string& name, bool askExists) {
    // A cut text written over its file would lose the rest of it: every save asks first.
    if (truncated_ && !askYesNo("Truncated file! Do you want to overwrite?")) return false;
    if (askExists && fileExists(name) && !askYesNo("File exists! Do you want to overwrite ?")) return false;
    TextBuffer::Save saved;
    {
        // The inner scope closes this box before an error message opens.
        Window box(*this, Centred{}, 50, 7, ownColour_);
        box.moveTo(1, 1);
        box.write("Writing file: ");
        box.write(name);
        saved = text_.saveFile(name);
    }
    setColours();
    if (saved == TextBuffer::Save::CannotOpen) {
        showMessage(kMessageCannotOpen);
        return false;
    }
    if (saved == TextBuffer::Save::WriteError) {
        showMessage(kMessageWriteError);
        return false;
    }
    // Reached only when the file was written without an error, so a failed save keeps both flags.
    modified_ = 0;
    truncated_ = false;
    return true;
}

void TextView::printText() {
    bool printed;
    // In print mode nothing is shown while printing; otherwise a box stays up until the printer is
    // done.
    if (mode_ == kEditPrint) {
        printed = text_.print(printer_);
    } else {
        Window box(*this, Centred{}, 45, 5, ownColour_);
        box.moveTo(0, 1);
        box.command('c');
        box.write(toolkitText(31));
        printed = text_.print(printer_);
    }
    setColours();
    if (!printed) showMessage(kMessagePrinterError);
}

// ---- Drawing

void TextView::drawText() {
    Line* line = topLine_;
    for (int r = 0; r <= lastTextRow_; ++r) {
        // Marked lines are coloured across the whole width, the blanks behind their text included.
        const uint8_t attribute = line && line->blockMark ? colours.editor : ownColour_;
        for (int c = 0; c <= width(); ++c) {
            const int at = horizontalOffset_ + c;
            uint8_t ch = ' ';
            if (line && at < line->length()) ch = static_cast<uint8_t>(line->text[static_cast<size_t>(at)]);
            // Null for a place that has no cell, which is then skipped.
            if (uint8_t* cell = this->cell(left() + c, Window::top() + r)) {
                cell[0] = ch;
                cell[1] = attribute;
            }
        }
        // Behind the last line `line` stays null and the remaining rows are filled with blanks,
        // which wipes out what stood there.
        if (line) line = line->next;
    }
}

void TextView::drawStatus() {
    char status[40];
    std::snprintf(status, sizeof status, " Line %-5d Column %-3d ", lineNumber_, cursorColumn_);
    const int length = static_cast<int>(std::char_traits<char>::length(status));
    const int column = std::max(width() - length, 0);
    for (int i = 0; i < length && column + i <= width(); ++i)
        fillRow(column + i, -1, 1, ownColour_, static_cast<uint8_t>(status[i]));
}

void TextView::update() {
    drawText();
    drawStatus();
    verticalPosition_.total = static_cast<uint16_t>(text_.lineCount());
    // The bars count from 0 and the cursor from 1. The positions are filled in before the bars are
    // redrawn from them.
    verticalPosition_.current = static_cast<uint16_t>(lineNumber_ - 1);
    horizontalPosition_.total = TextBuffer::kLineLimit;
    horizontalPosition_.current = static_cast<uint16_t>(horizontalOffset_);
    if (verticalBar_) verticalBar_->update();
    if (horizontalBar_) horizontalBar_->update();
    placeCursor(cursorColumn_ - 1 - horizontalOffset_, lineNumber_ - topNumber_);
}

void TextView::help() {
    showHelpTopic(helpId_);
    setColours();
    update();
}

// ---- Messages and questions

void TextView::showMessage(int number) {
    std::string_view message = editorMessage(number);
    // Longer messages are cut to 76 characters, and the box is made 5 wider than the text.
    const int length = std::min(static_cast<int>(message.size()), 76);
    {
        Window box(*this, Centred{}, length + 5, 5, kMessageColour);
        box.moveTo(0, 1);
        box.command('c');
        box.write(message.substr(0, static_cast<size_t>(length)));
        readEvent(box, 0);
    }
    setColours();
}

bool TextView::askYesNo(std::string_view question) {
    // Declared outside the inner scope, which takes the buttons and the box off before the colours
    // are restored.
    uint16_t result;
    {
        Window box(*this, Centred{}, 50, 10, ownColour_);
        box.moveTo(1, 1);
        box.write(question);
        const int row = box.height() - 1;
        auto yes = button(box, 9, row, kEnter, 8, 9);
        auto no = button(box, 32, row, kEsc, 10, 11);
        result = box.run();
    }
    setColours();
    // 0, from a loop that ended without a choice, counts as No just like kEsc.
    return result != 0 && result != kEsc;
}

int TextView::askSaveChanges() {
    // Without changes there is nothing to ask, and the answer is the same as pressing No.
    if (modified_ == 0) return kAnswerAll;
    uint16_t result;
    {
        Window box(*this, Centred{}, 45, 7, ownColour_);
        box.moveTo(0, 0);
        box.command('c');
        box.write(toolkitText(17));
        auto yes = button(box, 4, 3, kEnter, 8, 9);
        // No needs an id of its own because kEsc belongs to Cancel, so it borrows kAnswerAll.
        auto no = button(box, 16, 3, kAnswerAll, 10, 11);
        auto cancel = button(box, 28, 3, kEsc, 14, 15);
        result = box.run();
    }
    setColours();
    return result;
}

bool TextView::askInput(std::string_view label, std::string_view prompt, std::string& answer) {
    uint16_t result;
    // The field edits this copy, so a cancelled question leaves the caller's text alone. It lies
    // outside the scope because the field holds a pointer to it.
    std::string value = answer;
    {
        Window box(*this, Centred{}, 48, 8, ownColour_);
        box.moveTo(0, 0);
        box.write(prompt);
        Control field(box, 0, box.height() - 3, kInputField, colours.control, colours.focus);
        // A label 7 columns wide leaves 44 - 7 = 37 for the input; at least one column remains
        // beside a long label.
        const int visible = std::max(44 - shownLength(label), 1);
        // The field shares its id with the OK button, so an Enter it returns makes the dialog loop
        // go to that button.
        field.addItem(kEnter, label).setValueBuffer(&value).setSizes(static_cast<uint8_t>(visible), 79);
        auto ok = button(box, 12, box.height() - 1, kEnter, 12, 13);
        auto cancel = button(box, 25, box.height() - 1, kEsc, 14, 15);
        result = box.run();
    }
    setColours();
    // The box's own loop has set the cursor by the box's style, and the editor needs it visible
    // again.
    cursorOn();
    if (result != kEnter) return false;
    answer = value;
    return true;
}

uint16_t TextView::askReplace() {
    uint16_t result;
    {
        Window box(*this, Centred{}, 50, 10, ownColour_);
        box.moveTo(1, 1);
        box.write("Replace?");
        const int row = box.height() - 1;
        auto yes = button(box, 5, row, kEnter, 8, 9);
        auto no = button(box, 19, row, kEsc, 10, 11);
        // Built by hand because its label is a plain string here and not a toolkitText() entry.
        auto all = std::make_unique<Control>(box, 33, row, kPushButton, colours.control, colours.focus);
        all->addItem(kAnswerAll, "  All  ");
        result = box.run();
    }
    setColours();
    cursorOn();
    return result;
}

} // namespace ui
