// Help: the topic of an id from the resource file's help block in the read-only view, the
// messages when there is none, and F1 from a dialog.
#include "common/ui/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "common/ui/controls.h"
#include "common/ui/tests/editor_fixture.h"

namespace {

using uitest::shows;

// Shows help topics from a resource built in the test and looks for their text in screen
// snapshots. The resource has to be opened and the keys scripted before help is called, because
// the call returns only when the script has closed the view. Snapshots taken along the way are
// examined afterwards. The last two tests reach help through F1, from the editor and from a
// dialog.
class Help : public uitest::EditorTest {
protected:
    // The view's size is global, and one test widens it, so the usual 42 by 14 is put back for the
    // next.
    void TearDown() override {
        ui::helpWidth = 42;
        ui::helpHeight = 14;
        EditorTest::TearDown();
    }
};

TEST_F(Help, TheLaterOfTwoTopicsWithOneIdIsShownAndF1InsideDoesNothing) {
    openResource(uitest::helpBlock({{5, "first five"}, {7, "seven"}, {5, "second five"}, {9, ""}}));
    keys("{snap five}{F1}{snap again}{Esc}");
    ui::showHelpTopic(5);
    const auto five = snap("five");
    EXPECT_TRUE(shows(five, "second five"));
    EXPECT_FALSE(shows(five, "first five"));
    EXPECT_TRUE(shows(five, " Help ")) << "the title";
    EXPECT_EQ(snap("again"), five) << "F1 opened nothing";

    keys("{snap empty}{Esc}");
    ui::showHelpTopic(9);
    const auto empty = snap("empty");
    // With 14 rows on a screen of 25 the frame starts at row 5, so the twelve rows inside are 6 to
    // 17.
    const int top = (25 - 14) / 2; // the frame's row
    ASSERT_GT(static_cast<int>(empty.size()), top + 13);
    for (int r = top + 1; r < top + 13; ++r)
        EXPECT_EQ(std::count_if(empty[r].begin(), empty[r].end(), ::isalnum), 0)
            << "a topic of size 0 shows nothing: " << empty[r];

    // Id 8 has no topic, so a message appears instead, and a plain key closes it.
    keys("{snap none}x");
    ui::showHelpTopic(8);
    const auto none = snap("none");
    EXPECT_TRUE(shows(none, ui::toolkitText(5)));
    EXPECT_TRUE(shows(none, ui::toolkitText(6)));
}

TEST_F(Help, LongLinesBreakAtTheLastBlankInsideTheView) {
    std::string line; // 100 characters, words of nine letters
    for (int i = 0; i < 10; ++i) line += std::string(9, static_cast<char>('a' + i)) + (i < 9 ? " " : "x");
    openResource(uitest::helpBlock({{0x1006, line + "\n\tindented"}}));
    ui::helpWidth = 60;
    keys("{snap wrapped}{Esc}");
    ui::showHelpTopic(0x1006);
    const auto rows = snap("wrapped");
    // Blanks stand at every tenth column. The one at 49 is the last that fits in a view 60 wide,
    // so the second row starts at character 50.
    EXPECT_TRUE(shows(rows, line.substr(0, 49) + " "));
    EXPECT_TRUE(shows(rows, line.substr(50)));
    EXPECT_TRUE(shows(rows, "        indented"));
    EXPECT_FALSE(shows(rows, line.substr(40, 20))) << "no line reaches past the margin";
}

TEST_F(Help, WithoutAnIndexTheViewSaysSo) {
    openResource(uitest::helpBlock({{5, "five"}}));
    resource_.release();
    keys("{snap missing}x");
    ui::showHelpTopic(5);
    const auto rows = snap("missing");
    EXPECT_TRUE(shows(rows, "Help file is missing"));
    EXPECT_TRUE(shows(rows, "Press any key"));
}

TEST_F(Help, ADamagedIndexSaysSo) {
    // The count is stored low byte first; the two bytes after it are far too few for 200 entries.
    std::vector<uint8_t> damaged = {200, 0, 5, 0}; // 200 topics, the index cut short
    openResource(damaged);
    keys("{snap damaged}x");
    ui::showHelpTopic(5);
    EXPECT_TRUE(shows(snap("damaged"), ui::toolkitText(3)));
}

TEST_F(Help, F1InTheEditorShowsItsOwnTopic) {
    openResource(uitest::helpBlock({{0x1111, "about the cover text"}}));
    // The snapshot after Esc shows the text still being edited, with the cursor in column 3 after
    // "ab". F10 then saves and leaves.
    keys("ab{F1}{snap help}{Esc}{snap back}{F10}");
    ui::TextView view(screen_, ui::Window::Centred{}, 70, 20, 0x1F, " Cover ");
    view.setHelpId(0x1111).editFile("COVER.TXT");
    EXPECT_TRUE(shows(snap("help"), "about the cover text"));
    EXPECT_FALSE(shows(snap("back"), "about the cover text"));
    EXPECT_TRUE(shows(snap("back"), " Line 1     Column 3"));
    EXPECT_EQ(file("COVER.TXT"), "ab\r\n");
}

TEST_F(Help, F1InADialogShowsTheCurrentItemsTopic) {
    openResource(uitest::helpBlock({{7, "about the seventh"}, {13, "about OK"}}));
    // F1 in a dialog needs this call first.
    ui::installHelp();
    ui::Window w(screen_, ui::Window::Centred{}, 40, 8, 0x30, " Dialog ");
    ui::Control ok(w, 2, 2, ui::kPushButton, 0x70, 0x0F);
    // This item gets no help id, so its own id, 13, selects the topic. The other item has id 30
    // but asks for topic 7.
    ok.addItem(13, "~OK");
    ui::Control other(w, 12, 2, ui::kPushButton, 0x70, 0x0F);
    other.addItem(30, "~Other").setHelpId(7);
    // The last two Esc keys have different targets: the first closes the help, the second ends the
    // dialog.
    keys("{F1}{snap ok}{Esc}{Tab}{F1}{snap other}{Esc}{Esc}");
    EXPECT_EQ(w.run(), ui::kEsc);
    EXPECT_TRUE(shows(snap("ok"), "about OK"));
    EXPECT_TRUE(shows(snap("other"), "about the seventh"));
}

} // namespace
