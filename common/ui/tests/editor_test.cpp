// The editor driven by key scripts on the headless screen: what a session of keys leaves in the
// file, what the screen shows, the beeps of refused keys, and the questions asked (a question
// the script does not answer ends the program, which fails the test).
#include "common/ui/editor.h"

#include <gtest/gtest.h>

#include "common/ui/tests/editor_fixture.h"

namespace {

using uitest::shows;

// Each test gets a fresh directory from the fixture, which is also the current DOS directory, so a
// bare FILE.TXT in the editor and file("FILE.TXT") in the test mean the same file. A session
// queues its keys first and then runs the editor to its end. The results are read afterwards from
// the disk, the returned lines, the screen dumps and the beep trace.
class Editor : public uitest::EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // Must follow the base SetUp, which creates the directory that FDK.RSC is written to and
        // opened from. The empty block leaves the resource without help topics.
        openResource({});
    }
    // Edits FILE.TXT holding `initial` with the keys; returns the view's text afterwards.
    std::vector<std::string> session(const std::string& initial, const std::string& script,
                                     int mode = ui::kEditFull) {
        // An empty text writes nothing, so the editor opens whatever FILE.TXT is already there, or
        // starts a new file if there is none.
        if (!initial.empty()) put("FILE.TXT", initial);
        // The whole script has to be in place before editFile, which returns once the keys have
        // led out of the editor.
        keys(script);
        ui::TextView view(screen_, ui::Window::Centred{}, 70, 20, 0x1F, " Edit ");
        view.setMode(mode);
        view.editFile("FILE.TXT");
        // The lines are copied because the view and its text end with this function.
        std::vector<std::string> lines;
        for (const ui::Line* l = view.text().first(); l; l = l->next) lines.push_back(l->text);
        return lines;
    }
};

struct KeyCase {
    const char* what;
    std::string initial;
    std::string keys;
    // Saving writes CR LF while the initial texts use a bare LF, so the line ends also tell
    // whether a save took place: "a\r\n" was written by the editor, "a\n" was left alone.
    std::string saved; // FILE.TXT afterwards
    int beeps;
};

TEST_F(Editor, KeySessions) {
    // 254 characters is the longest line the editor holds, so both the x at its end and the y at
    // its start are refused, which makes two beeps.
    const std::string full(254, 'w');
    // Block commands put their lines after the cursor's line. In the F7/F8 case the block is line
    // a alone; two Downs reach c, and the move gives b, c, a, d.
    const std::vector<KeyCase> cases = {
        {"typing into a new file, trailing blanks dropped", "", "hello   {Enter}  two  {F10}",
         "hello\r\n  two\r\n", 0},
        {"a full line refuses a character", full + "\n", "{End}x{Home}y{F10}", full + "\r\n", 2},
        {"overwrite mode", "abc\n", "{Ins}XY{F10}", "XYc\r\n", 0},
        {"Enter splits and indents like the line", "  ab\n", "{End}{Left}{Enter}{F10}", "  a\r\n  b\r\n", 0},
        {"Backspace at column 1 joins", "ab\ncd\n", "{Down}{Bksp}{F10}", "abcd\r\n", 0},
        {"Del at the end joins, Ctrl-Y deletes", "ab\ncd\nef\n", "{End}{Del}{Down}{C-Y}{F10}", "abcd\r\n", 0},
        {"Ctrl-T deletes the word", "one two three\n", "{C-Right}{C-T}{F10}", "one three\r\n", 0},
        {"block copy after the current line", "a\nb\nc\nd\n", "{Down}{C-K}b{Down}{C-K}k{Down}{C-K}c{F10}",
         "a\r\nb\r\nc\r\nd\r\nb\r\nc\r\n", 0},
        {"block move, F7 and F8 marking", "a\nb\nc\nd\n", "{F7}{F8}{Down}{Down}{C-K}v{F10}",
         "b\r\nc\r\na\r\nd\r\n", 0},
        {"a block is not moved into itself", "a\nb\nc\n", "{C-K}b{Down}{C-K}k{C-K}v{F10}", "a\r\nb\r\nc\r\n",
         1},
        {"block delete", "a\nb\nc\n", "{Down}{C-K}l{C-K}y{F10}", "a\r\nc\r\n", 0},
        {"find moves to the match", "start\nsome Cats\n", "{C-Q}fcat{Enter}X{F10}", "start\r\nsome XCats\r\n",
         0},
        {"replace with All after one question", "start\ncat one cat\ncat\nthe cat and cat\n",
         "{C-Q}acat{Enter}dog{Enter}{Tab}{Tab}{Enter}{F10}",
         "start\r\ndog one dog\r\ndog\r\nthe dog and dog\r\n", 0},
        {"replace with Yes changes one, Ctrl-L asks again", "x\ncat cat\n",
         "{C-Q}acat{Enter}dog{Enter}{Enter}{C-L}{Tab}{Enter}{F10}", "x\r\ndog cat\r\n", 0},
        {"Esc on a change: Yes saves after the overwrite question", "a\n", "b{Esc}{Enter}{Enter}", "ba\r\n",
         0},
        {"Esc on a change: No leaves the file", "a\n", "b{Esc}{Tab}{Enter}", "a\n", 0},
        {"Cancel leaves without a question", "a\n", "b{S-Tab}{S-Tab}{S-Tab}{S-Tab}{Enter}", "a\n", 0},
        {"Ctrl-P types a control code, Ctrl-N opens a line", "ab\n", "{C-P}{C-A}{C-N}z{F10}",
         "\x01"
         "ab\r\nz\r\n",
         0},
        {"Ctrl-K S saves and stays", "a\n", "b{C-K}s{Enter}c{C-K}q{Tab}{Enter}", "ba\r\n", 0},
    };
    for (const KeyCase& c : cases) {
        // Without this, a case with an empty initial text would open the file of the case before
        // it.
        std::filesystem::remove(dir_ / "FILE.TXT");
        // The trace keeps growing over the whole program run, so a case is judged by the
        // difference.
        const int before = beeps();
        session(c.initial, c.keys);
        EXPECT_EQ(file("FILE.TXT"), c.saved) << c.what;
        EXPECT_EQ(beeps() - before, c.beeps) << c.what;
    }
}

TEST_F(Editor, OkSavesAndLeavesInBothEditingModes) {
    for (int mode : {ui::kEditFull, ui::kEditSimple}) {
        // The session writes "a" anew for the second mode; otherwise that round would start from
        // the saved "ba" and end with "bba".
        session("a\n", "b{A-O}", mode);
        EXPECT_EQ(file("FILE.TXT"), "ba\r\n") << "mode " << mode;
    }
}

TEST_F(Editor, BlockReadAndWrite) {
    put("PART.TXT", "p1\np2\n");
    // The read lines become the block, which is then written out on its own.
    const auto lines = session(
        "a\nb\n", "{C-K}rpart.txt{Enter}{C-K}wout.txt{Enter}{C-K}rnone.txt{Enter}{snap missing}{Enter}{F10}");
    // The block goes in after line a, where the cursor stands. The failed third read changes
    // nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "p1", "p2", "b"}));
    EXPECT_EQ(file("out.txt"), "p1\r\np2\r\n") << "written under the name as typed";
    EXPECT_TRUE(shows(snap("missing"), "File not found"));
}

TEST_F(Editor, TheMouseMovesTheCursorAndMarksLines) {
    // The window's inner area starts at column 6, row 3 on the screen.
    const auto lines = session("one\ntwo\nthree\n", "{click 8 4}X{dclick 6 5}{C-K}c{F10}");
    // Column 8, row 4 is two cells right and one row down from the inner corner, so the X lands
    // before the o of "two". The double click on row 5 marks "three", which is then copied after
    // itself.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "twXo", "three", "three"}));
}

TEST_F(Editor, EscOnAnUnchangedTextLeavesAtOnce) {
    // Any question would wait for a key the script does not have.
    const auto lines = session("a\nb\n", "{Down}{End}{C-PgUp}{Ins}{Esc}");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Editor, LongLinesAndNulBreakLinesOnLoad) {
    // The length 11 is given because the text holds a NUL, at which a plain C string would end
    // after "left".
    const std::string bytes = std::string(300, 'a') + "\n" + std::string("left\0right\n", 11);
    const auto lines = session(bytes, "{snap top}{C-PgDn}{snap end}{Esc}");
    EXPECT_EQ(lines,
              (std::vector<std::string>{std::string(254, 'a'), std::string(46, 'a'), "left", "right"}));
    const auto top = snap("top");
    EXPECT_TRUE(shows(top, " Line 1     Column 1  "));
    // The window is 70 wide and its frame takes two columns, which leaves 68 for text.
    EXPECT_TRUE(shows(top, std::string(68, 'a')));
    EXPECT_TRUE(shows(snap("end"), " Line 4     Column 6  "));
}

TEST_F(Editor, SavingOntoAReadOnlyDriveKeepsTheText) {
    std::filesystem::create_directories(dir_ / "ro");
    std::ofstream(dir_ / "ro" / "NOTE.TXT") << "old\r\n";
    const std::string drives = "C=/;R=" + (dir_ / "ro").string() + ",readonly";
    setenv("DOSHOST_DRIVES", drives.c_str(), 1);
    // Makes the host take up the changed drive list; the same pair of steps after the edit removes
    // drive R again for later tests.
    dos::reloadConfiguration();
    keys("x{F10}{snap refused}{Enter}{snap after}{Esc}{Tab}{Enter}");
    ui::TextView view(screen_, ui::Window::Centred{}, 70, 20, 0x1F, " Edit ");
    view.editFile("R:\\NOTE.TXT");
    unsetenv("DOSHOST_DRIVES");
    dos::reloadConfiguration();
    EXPECT_TRUE(shows(snap("refused"), "Cannot open file"));
    EXPECT_FALSE(shows(snap("after"), "Cannot open file"));
    EXPECT_EQ(view.text().first()->text, "xold");
    // The refused save must leave the text marked as changed, which is why Esc still asks and the
    // script answers No with Tab and Enter.
    EXPECT_GT(view.modified(), 0);
    EXPECT_EQ(uitest::slurp(dir_ / "ro" / "NOTE.TXT"), "old\r\n");
}

TEST_F(Editor, ACutTextAsksBeforeItOverwritesItsFile) {
    std::string big;
    for (int i = 0; i < 400; ++i) big += "line " + std::to_string(i) + " of a file too big for the budget\n";
    put("BIG.TXT", big);
    keys("{snap cut}{Enter}{F10}{snap ask}{Tab}{Enter}{Esc}");
    ui::TextView view(screen_, ui::Window::Centred{}, 70, 20, 0x1F, " Edit ");
    // The limit must be set before loading, since it is the load that cuts the text. The file has
    // 16,690 bytes, about twice the 8,192 allowed.
    view.text().setMemoryLimit(8192);
    view.editFile("BIG.TXT");
    EXPECT_TRUE(shows(snap("cut"), "Short of memory: File truncated"));
    EXPECT_TRUE(shows(snap("ask"), "Truncated file! Do you want to overwrite?"));
    EXPECT_TRUE(view.truncated());
    EXPECT_EQ(file("BIG.TXT"), big);
}

TEST_F(Editor, PrintsToThePrinterDevice) {
    const std::string printer = (dir_ / "printer.out").string();
    setenv("DOSHOST_PRN", printer.c_str(), 1);
    session("one\n\ttab\n", "{C-K}p{Esc}");
    // With no initial text this prints the FILE.TXT left by the session above, so the printer file
    // holds two equal copies. Each ends in a form feed, with the tab widened to eight blanks.
    session("", "", ui::kEditPrint); // prints and leaves without a key
    unsetenv("DOSHOST_PRN");
    EXPECT_EQ(uitest::slurp(printer), "one\r\n        tab\r\n\f"
                                      "one\r\n        tab\r\n\f");
}

TEST_F(Editor, ViewModeOnlyMovesAndFinds) {
    const int before = beeps();
    // Letters and Del are ignored without a beep, and Enter closes the view.
    const auto lines = session("alpha\nbeta\n", "xyz{Del}{Enter}", ui::kEditView);
    EXPECT_EQ(lines, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(beeps(), before);
    keys("{C-Q}fbeta{Enter}{snap found}{Esc}");
    ui::TextView view(screen_, ui::Window::Centred{}, 70, 20, 0x1F, " View ");
    // The mode is set before the file is opened, because editFile runs the whole session. FILE.TXT
    // is still there from the session above.
    view.setMode(ui::kEditView).editFile("FILE.TXT");
    EXPECT_EQ(view.lineNumber(), 2);
    EXPECT_EQ(view.modified(), 0);
    EXPECT_FALSE(shows(snap("found"), "Cancel")) << "no buttons in view mode";
}

TEST_F(Editor, TheButtonsAndTheirHotKeys) {
    // Alt with the Print button's hot key prints; the Save As button writes a second file.
    const std::string printer = (dir_ / "printer.out").string();
    setenv("DOSHOST_PRN", printer.c_str(), 1);
    // Three steps back from the text reach Save As; a fourth would reach Cancel. Esc then leaves
    // without a question, as the text was never changed.
    session("text\n", "{A-P}{S-Tab}{S-Tab}{S-Tab}{Enter}COPY.TXT{Enter}{Esc}");
    unsetenv("DOSHOST_PRN");
    EXPECT_EQ(uitest::slurp(printer), "text\r\n\f");
    EXPECT_EQ(file("COPY.TXT"), "text\r\n");
    // The bare LF shows that Save As wrote the copy and left the edited file untouched.
    EXPECT_EQ(file("FILE.TXT"), "text\n");
}

} // namespace
