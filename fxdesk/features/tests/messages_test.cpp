// Message windows and error texts: the composition rules of ErrorText over a resource file of
// marker texts, every code of the manager's catalogue against the real FDK.RSC, and the windows
// driven by key scripts on the headless screen.
#include "fxdesk/features/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "common/ui/tests/fixture.h"
#include "fxdesk/core/session.h"
#include "host/dos/dos.h"
#include "manager/core/errors.h"
#include "resources/rsc/compiler.h"

namespace {

namespace fs = std::filesystem;
using fxdesk::ErrorText;
using fxdesk::ResourceText;

// Opens a resource file as the program would, with `folder` as the program's folder.
void openResource(ui::ResourceFile& resource, const std::string& folder, const char* fallback) {
    // The open call derives the resource's location from a program path, so a program name is
    // appended to the folder before the conversion to a DOS path. An empty result would mean the
    // folder has no DOS name, and it stops the helper before any lookup.
    const std::string program = dos::dosPathOf(folder + "/fxdesk");
    ASSERT_FALSE(program.empty());
    ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &resource, fallback, program);
    ASSERT_TRUE(resource.isOpen());
}

// Every text is "T<table>.<index>", so a composed text shows which strings it was made of.
// Table 6 holds only indexes 0 to 9, and table 2 index 3 is empty.
class MarkerTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder;
        // TearDown removes it again.
        folder_ = fs::temp_directory_path() / ("fxdesk-markers-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        rsc::Source source;
        // A number is one byte, so 256 entries give every possible index a marker. Table 6 is cut
        // after index 9 to provide the case of a number past the end of its table.
        for (int table = 0; table <= 16; ++table)
            for (int index = 0; index < (table == 6 ? 10 : 256); ++index)
                source.tables[table][index] = "T" + std::to_string(table) + "." + std::to_string(index);
        // An empty entry stands for a number without a text; code -0x0203 leads to it.
        source.tables[2][3] = "";
        std::vector<uint8_t> block;
        std::string error;
        ASSERT_TRUE(rsc::stringBlock(source, block, error)) << error;
        rsc::Group group;
        group.id = 1;
        // The entry's 1006 and 100 must agree with the numbers that openResource asks for.
        group.entries.push_back({1006, 100, block, {}});
        const std::vector<uint8_t> file = rsc::container({group});
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openResource reads it.
        std::ofstream(folder_ / "FXDESK.RSC", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // No NONE.RSC is written to the folder, so the open has to succeed through the file named
        // after the program.
        openResource(resource_, folder_.string(), "NONE.RSC");
    }
    void TearDown() override {
        // The resource is let go before the folder that holds its file is deleted.
        resource_.release();
        fs::remove_all(folder_);
    }
    fs::path folder_;
    ui::ResourceFile resource_;
};

// A negative code is read by its magnitude: the high byte is the class, which picks a label and a
// table, and the low byte is the number within that table. Codes from zero up are looked up in
// table 14 instead.
TEST_F(MarkerTexts, EachClassAndNumberIsComposedFromItsTables) {
    struct Case {
        int code;
        const char* text;
    };
    // Worked examples: -0x0285 is class 2, number 133, and 133 - 112 gives index 21; -0x045C is
    // class 4, number 92, and 92 - 59 gives 33. A class without a table is spelt out, so -0x0705
    // becomes T5.239, "7", T5.240, "5" and " )". Code -32768 has a magnitude that a signed 16-bit
    // word cannot hold, and must still read as class 128, number 0. "T14.512" is T14.5 followed by
    // the code 12.
    const Case cases[] = {
        {-1, "T5.235T1.1"},
        {-0x0103, "T5.236T3.3"},
        {-0x0204, "T5.237T2.4"},
        {-0x0285, "T5.237T2.21"}, // numbers from 128 sit 112 lower
        {-0x027F, "T5.237T2.127"},
        {-0x0307, "T5.238T3.7"},
        {-0x045B, "T5.237T4.91"},
        {-0x045C, "T5.237T4.33"}, // numbers from 92 sit 59 lower
        {-0x0463, "T5.237T4.40"},
        {-0x0601, "T5.237T6.1"},
        {-0x0705, "T5.2397T5.2405 )"},
        {-0x0503, "T5.2395T5.2403 )"},
        {-0x7FFF, "T5.239127T5.240255 )"},
        {-32768, "T5.239128T5.2400 )"},
        {2, "T14.2"},
        {8, "T14.4"},
        {19, "T14.1"},
        {20, "T14.0"},
        {21, "T14.3"},
        {12, "T14.512"},
        {0, "T14.50"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << "code " << c.code;
}

TEST_F(MarkerTexts, ANumberWithoutATextReadsAsClassAndNumber) {
    // The class label goes too, not just the missing text: 0x0203 would otherwise begin with
    // T5.237, but the whole text changes to the spelt-out form.
    EXPECT_EQ(ErrorText(-0x0203), "T5.2392T5.2403 )");  // empty text
    EXPECT_EQ(ErrorText(-0x0614), "T5.2396T5.24020 )"); // beyond the table
}

class RealTexts : public ::testing::Test {
protected:
    void SetUp() override { openResource(resource_, SUITE_BIN_DIR, "FDK.RSC"); }
    void TearDown() override { resource_.release(); }
    ui::ResourceFile resource_;
};

// Every code the manager can return reads as its class label and a text of its own.
TEST_F(RealTexts, EveryCodeOfTheManagersCatalogueHasItsOwnText) {
    // Collects the texts met so far, so that a failing insert reveals two codes with the same
    // wording.
    std::set<std::string> seen;
    for (const manager::ErrorInfo& e : manager::errorCatalogue()) {
        const unsigned magnitude = unsigned(-e.code);
        // Rebuilds the spelt-out form by the same rule as ErrorText, for example classes and
        // numbers 2 and 3 for -0x0203. A text equal to it means the catalogue has a code that the
        // resource file does not word.
        const std::string generic = std::string(ResourceText(5, 239)) + std::to_string(magnitude >> 8) +
                                    ResourceText(5, 240) + std::to_string(magnitude & 0xFF) + " )";
        const std::string text = ErrorText(e.code);
        EXPECT_NE(text, generic) << "no text for " << e.code << " (" << e.text << ")";
        EXPECT_TRUE(seen.insert(text).second) << "two codes read \"" << text << "\"";
        // The limit applies to the class label and the text together.
        EXPECT_LE(text.size(), 79u) << text;
    }
}

TEST_F(RealTexts, RunTimeErrorsAndLabelsAreWorded) {
    for (int code : {2, 8, 19, 20, 21}) EXPECT_FALSE(ErrorText(code).empty()) << code;
    // Code 12 has no entry of its own, so it shows the general text 5 with the number behind it.
    EXPECT_EQ(ErrorText(12), std::string(ResourceText(14, 5)) + "12");
    // These are the labels that composed texts are built from; an empty one would leave a message
    // without its class and no other sign of trouble.
    for (int index : {235, 236, 237, 238, 239, 240}) EXPECT_STRNE(ResourceText(5, index), "") << index;
}

// ---- Windows

class Windows : public uitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        openResource(resource_, SUITE_BIN_DIR, "FDK.RSC");
        screen_ = std::make_unique<ui::Screen>();
        // The session only borrows the screen, which the fixture owns. The message windows find it
        // through this pointer, so it must be set before a window is shown.
        fxdesk::session.screen = screen_.get();
        // The session outlives a single test, so a critical error left by an earlier one is
        // cleared.
        fxdesk::session.criticalError = {};
        ui::colours.dialog = 0x30, ui::colours.control = 0x70, ui::colours.focus = 0x0F;
        // Comes after the three assignments because it takes over the colours as they stand at the
        // call.
        ui::adoptStyleColours();
    }
    void TearDown() override {
        // Cleared before the screen is destroyed, so the session never points at a dead object.
        fxdesk::session.screen = nullptr;
        screen_.reset();
        resource_.release();
    }
    // Runs `show` with `keys` as the key script.
    template <typename F> auto run(const std::string& keys, F show) {
        // The keys must be in place first: `show` runs the window's own key loop and returns when
        // one of the keys closes it.
        script(keys);
        return show();
    }
    ui::ResourceFile resource_;
    std::unique_ptr<ui::Screen> screen_;
};

TEST_F(Windows, NoticeAndQuestionAnswer) {
    using fxdesk::ShowMessage;
    struct Case {
        int kind;
        const char* keys;
        int answer;
    };
    // The answer is 1 for accepting and 0 for refusing. Tab moves the focus to the second button,
    // so the Enter after it refuses, while the letters reach a button directly wherever the focus
    // is.
    const Case cases[] = {
        {fxdesk::kNotice, "{Enter}", 1}, {fxdesk::kNotice, "{Esc}", 0},
        {fxdesk::kNotice, "{F10}", 1},   {fxdesk::kQuestion, "{Enter}", 1},
        {fxdesk::kQuestion, "{Esc}", 0}, {fxdesk::kQuestion, "{Tab}{Enter}", 0},
        {fxdesk::kQuestion, "c", 0},     {fxdesk::kQuestion, "o", 1},
    };
    for (const Case& c : cases) {
        // The screen is compared before and after each window, since a window has to put back the
        // cells it covered.
        const std::string before = uitest::snapshot();
        EXPECT_EQ(run(c.keys, [&] { return ShowMessage("Delete it?", c.kind); }), c.answer) << c.keys;
        EXPECT_EQ(uitest::snapshot(), before) << "the window did not restore what it covered";
    }
}

TEST_F(Windows, TheInputLineEditsTheSharedText) {
    using fxdesk::sharedText;
    struct Case {
        const char* keys;
        int maxLength;
        int answer;
        const char* text;
    };
    const Case cases[] = {
        {"abc{Enter}", 80, 1, "abc"},        // the first key replaces the old text
        {"{End}x{F10}", 80, 1, "oldx"},      // a movement key keeps it
        {"abcdef{Enter}", 3, 1, "abc"},      // no more than the limit
        {"abc{Esc}", 80, 0, "old"},          // cancelled: unchanged
        {"{Tab}{Tab}{Enter}", 80, 0, "old"}, // the focus reached the cancel button
    };
    for (const Case& c : cases) {
        // The shared text is both the starting value and the result, so each case has to begin
        // from the same word.
        sharedText = "old";
        script(c.keys);
        EXPECT_EQ(fxdesk::ShowMessage("Name:", fxdesk::kInput, 0, c.maxLength), c.answer) << c.keys;
        EXPECT_EQ(sharedText, c.text) << c.keys;
    }
}

TEST_F(Windows, TheCriticalErrorPromptFocusesRetryWhereRetryingHelps) {
    struct Case {
        int drive;
        uint8_t code;
        uint16_t onEnter;
    };
    // Enter presses the button that has the focus when the prompt opens, so the answer tells which
    // one that was. Code 99 shows that an unlisted code leaves the focus on Retry.
    const Case cases[] = {
        {0, 2, fxdesk::kCriticalRetry},  {0, 0, fxdesk::kCriticalRetry},  {1, 12, fxdesk::kCriticalRetry},
        {0, 4, fxdesk::kCriticalAbort},  {2, 15, fxdesk::kCriticalAbort}, {-1, 9, fxdesk::kCriticalAbort},
        {0, 99, fxdesk::kCriticalRetry},
    };
    for (const Case& c : cases) {
        // The prompt takes no arguments; it reads the drive and code from the session.
        fxdesk::session.criticalError = {c.drive, c.code, 1};
        script("{Enter}");
        EXPECT_EQ(fxdesk::AskCriticalError(), c.onEnter) << "drive " << c.drive << " code " << int(c.code);
    }
    // With the focus on Retry, Esc must still answer Abort: it does not press the focused button.
    fxdesk::session.criticalError = {0, 2, 1};
    script("r");
    EXPECT_EQ(fxdesk::AskCriticalError(), fxdesk::kCriticalRetry);
    script("{Esc}");
    EXPECT_EQ(fxdesk::AskCriticalError(), fxdesk::kCriticalAbort);
}

TEST_F(Windows, TheAboutWindowClosesWithEveryClosingKey) {
    for (const char* keys : {"{Enter}", "{Esc}", "{F10}", "{Tab}{Enter}"}) {
        script(keys);
        // The result is 512 whichever key closed the window, so callers cannot tell the keys apart
        // by it.
        EXPECT_EQ(fxdesk::ShowAbout(), 512) << keys;
    }
}

} // namespace
