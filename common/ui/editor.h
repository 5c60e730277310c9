// The text editor and viewer: a window over a TextBuffer with control-key editing, line blocks,
// find and replace, file read and write, printing, a row of buttons and a status line on its
// top frame. View mode (the help view) only moves, finds and leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ui/editor_text.h"
#include "common/ui/events.h"
#include "common/ui/screen.h"

namespace ui {

class Control;

// Editor modes.
enum EditorMode : int {
    kEditFull = 0,     // OK, Cancel, Save As, Read and Print buttons
    kEditSimple = 1,   // OK and Print only
    kEditPrint = 2,    // print the text and leave
    kEditView = 3,     // read only, no buttons
};

// Button and question results of the editor.
enum : uint16_t {
    kEditorRead = 512,
    kEditorSaveAs = 513,
    kEditorPrint = 519,
    kEditorFocusEndA = 520,
    kEditorFocusEndB = 521,
    kAnswerAll = 399, // also the No of the save-changes box
};

// The fixed messages of the editor, by number.
enum EditorMessage : int {
    kMessageNoMemory = 0,
    kMessageNotFound = 1,
    kMessageWriteError = 2,
    kMessageCannotOpen = 3,
    kMessageUnknownArgument = 4,
    kMessageTruncated = 5,
    kMessageHeapCorrupt = 6,
    kMessagePrinterError = 7,
};
const char* editorMessage(int number);
// Text `index` of the toolkit's table 0 in the current resource file ("" without one).
const char* toolkitText(int index);

// The beep of a refused key.
inline constexpr unsigned kRefusedTone = 440, kRefusedMilliseconds = 100;

class TextView : public Window {
public:
    // Supplies the name of a file to read into the text; "" when the user gave none.
    using FileChooser = std::function<std::string()>;

    TextView(Screen& parent, At at, int width, int height, uint8_t colour, std::string_view title = {});
    TextView(Screen& parent, Centred, int width, int height, uint8_t colour, std::string_view title = {});
    ~TextView() override;

    static std::unique_ptr<TextView> openAt(Screen& parent, int x, int y, int width, int height,
                                            uint8_t colour, std::string_view title = {});
    static std::unique_ptr<TextView> openCentred(Screen& parent, int width, int height, uint8_t colour,
                                                 std::string_view title = {});

    // Virtual operations, in slot order after the window's.
    virtual void drawStatus(); // " Line n Column c" on the top frame line
    virtual void update();     // the text rows, the scroll bars, the status and the cursor
    virtual void help();       // F1: the help topic of the editor's help id

    TextView& setMode(int mode);
    TextView& setHelpId(uint16_t id);
    TextView& setPrinter(std::string_view name);
    TextView& setFileName(std::string_view name);
    TextView& setByteLimit(size_t bytes);
    TextView& setFileChooser(FileChooser chooser);
    TextView& setHint(std::string_view hint);
    TextView& setWordWrap(bool on);

    // Loads the file (or starts an empty "noname.txt") and runs until the user leaves.
    void editFile(std::string_view name = {});
    // Loads from a file already open, from its position, and runs.
    void editStream(dos::Handle handle);
    // Runs over the text as it is (loaded with loadText or built by the caller).
    void edit();

    // Loading without running: the text replaced by the file, the stream or the bytes, with
    // word wrap applied; the messages of a cut load are shown.
    bool loadFile(std::string_view name);
    void loadText(std::string_view bytes);

    // Handles one event as the running editor would (the key loop calls it).
    void handle(uint16_t event);
    // Saves to the file name; false (after the message) when the file was not written whole.
    bool save();

    TextBuffer& text() { return text_; }
    const std::string& fileName() const { return fileName_; }
    int mode() const { return mode_; }
    uint16_t helpId() const { return helpId_; }
    int exitCode() const { return exitCode_; }
    int modified() const { return modified_; }
    bool truncated() const { return truncated_; }
    bool insertMode() const { return insert_; }
    Line* currentLine() const { return current_; }
    int lineNumber() const { return lineNumber_; }
    int cursorColumn() const { return cursorColumn_; }
    Line* topLine() const { return topLine_; }
    int textRows() const { return lastTextRow_ + 1; }
    int rightMargin() const { return rightMargin_; }
    // Back to the editor's own colour after a box or the help.
    void setColours();

protected:
    // Shows a fixed message in a box and waits for a key.
    void showMessage(int number);
    // Draws the text rows only.
    void drawText();

private:
    void init();
    // Takes a fresh load: cursor at the start, word wrap, and the messages of a cut load.
    void adopt(const TextBuffer::Loaded& loaded);
    void makeButtons();
    void placeBars();
    void clampCursor();
    void goTo(Line* line, int number);
    void goToNumber(int number);
    void scrollToCursor();
    void setTop(Line* line, int number);
    bool editable() const { return mode_ != kEditView; }
    void changed() { ++modified_; }
    void refuse();
    void noMemory();

    // Editing.
    void typeCharacter(uint8_t c);
    void splitLine();
    void deleteUnder();
    void deleteBefore();
    void deleteWordRight();
    void deleteLine();
    void insertTab();
    void joinNext();
    void wordLeft();
    void wordRight();
    void pageUp();
    void pageDown();
    void scrollBy(int lines);
    void reformat();
    void insertControl();

    // Prefix commands.
    void blockCommand(uint16_t key);
    void quickCommand(uint16_t key);
    void markLine();
    void copyBlock();
    void moveBlock();
    void deleteBlock();
    void readBlock();
    void writeBlock();
    void leaveAsking();
    void saveAndLeave();

    // Find and replace.
    void find();
    void findAndReplace();
    void repeatSearch();
    bool searchNext();
    void showMatch(const TextBuffer::Match& match);

    // Buttons and the mouse.
    void buttonRow(uint16_t initial);
    void pressButton(uint16_t id);
    bool buttonForHotKey(uint16_t event);
    void click();

    // Saving and printing.
    // With `askExists` an existing file is only replaced after a Yes.
    bool saveTo(const std::string& name, bool askExists);
    void printText();
    // The dialogs, in the editor's colour.
    bool askYesNo(std::string_view question);
    int askSaveChanges();
    bool askInput(std::string_view label, std::string_view prompt, std::string& answer);
    uint16_t askReplace();

    TextBuffer text_;
    Line* current_ = nullptr;
    int lineNumber_ = 1;
    Line* topLine_ = nullptr;
    int topNumber_ = 1;
    std::string fileName_ = "noname.txt";
    std::string hint_;
    int cursorColumn_ = 1;
    int lastTextRow_ = 0;
    int leftMargin_ = 1, rightMargin_ = 0;
    int horizontalOffset_ = 0;
    int tabSize_ = 8;
    bool insert_ = true;
    bool autoIndent_ = true;
    bool wordWrap_ = false;
    int mode_ = kEditFull;
    int modified_ = 0;
    bool truncated_ = false;
    int exitCode_ = 0;
    std::string printer_ = "PRN";
    uint16_t helpId_ = 0;
    size_t byteLimit_ = 0;
    FileChooser fileChooser_;
    uint8_t ownColour_;

    ScrollPosition verticalPosition_, horizontalPosition_;
    std::unique_ptr<ScrollBar> verticalBar_;
    std::unique_ptr<HScrollBar> horizontalBar_;
    std::unique_ptr<Control> buttons_[5];
    std::unique_ptr<Control> focusEnds_[2];

    // The last find or replace, for Ctrl-L.
    enum class Search { None, Find, Replace };
    Search lastSearch_ = Search::None;
    std::string findText_, replaceText_;
};

} // namespace ui
