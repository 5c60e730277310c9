// The editor's text: line splitting on load, what a save writes and what a failed save keeps,
// blocks, search with the folded letters, wrapping and the memory limits.
#include "common/ui/editor_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/ui/tests/editor_fixture.h"

namespace {

namespace fs = std::filesystem;
using uitest::slurp;

// Checks the editor's text buffer from loading to saving and editing, comparing the whole content
// at once. One helper builds a buffer line by line and another reads it back as a vector, so a
// test states its text before and after as plain lists. Tests that touch files run on a fixture
// that maps two drives onto a temporary folder before the test and unmaps them afterwards. Block
// tests start from five one-letter lines and name lines by position, while the search and wrapping
// tests work on buffers of their own.
std::vector<std::string> lines(const ui::TextBuffer& text) {
    std::vector<std::string> out;
    for (const ui::Line* l = text.first(); l; l = l->next) out.push_back(l->text);
    return out;
}

// Each insert returns the new line, which becomes the anchor of the next, so the content keeps its
// order. The null anchor of the first call puts that line at the start of the empty buffer.
void fill(ui::TextBuffer& text, const std::vector<std::string>& content) {
    ui::Line* at = nullptr;
    for (const std::string& s : content) at = text.insertAfter(at, s);
}

// A C: drive of its own and an R: drive that refuses writes.
class TextFiles : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of each other's folders. The
    // variable must be set before the reload, which is what makes the new drives take effect.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("editor-text-" + std::to_string(getpid()));
        fs::create_directories(root_ / "c");
        fs::create_directories(root_ / "r");
        const std::string drives =
            "C=" + (root_ / "c").string() + ";R=" + (root_ / "r").string() + ",readonly";
        setenv("DOSHOST_DRIVES", drives.c_str(), 1);
        dos::reloadConfiguration();
    }
    // The variable goes first and the reload second, so that the next test does not inherit drives
    // pointing into a deleted folder. The files made read-only need no change of mode: removing
    // them takes write access to their folder.
    void TearDown() override {
        unsetenv("DOSHOST_DRIVES");
        dos::reloadConfiguration();
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    fs::path host(const std::string& name) { return root_ / name; }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(host(name), std::ios::binary) << bytes;
    }
    fs::path root_;
};

struct LoadCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> expected;
};

// The limit is 254 characters a line, so 300 become 254 and 46. A line of exactly 254 followed by
// its line feed must not produce an extra empty line. Tab stops are eight columns apart: "a" and a
// tab fill columns 0 to 7, and "b" lands on column 8. Empty input gives no line at all, not one
// empty line.
TEST(TextLoad, SplitsLinesAsTheEditorShowsThem) {
    const std::string a300(300, 'a');
    const std::string b254(254, 'b');
    // The case with the NUL passes its length, 4 + 1 + 5 + 1 = 11, because a string built from the
    // bare literal would end at the NUL.
    const std::vector<LoadCase> cases = {
        {"line feeds and carriage returns", "one\r\ntwo\nthree", {"one", "two", "three"}},
        {"a NUL ends a line", std::string("left\0right\n", 11), {"left", "right"}},
        {"empty lines keep no text", "\n\nx\n", {"", "", "x"}},
        {"tabs go to the next stop", "a\tb\n\tc", {"a       b", "        c"}},
        {"a 300-character line", a300 + "\n", {std::string(254, 'a'), std::string(46, 'a')}},
        {"a full line's own line feed ends it", b254 + "\nz", {b254, "z"}},
        {"nothing at all", "", {}},
    };
    for (const LoadCase& c : cases) {
        ui::TextBuffer text;
        const auto loaded = text.loadText(c.bytes, nullptr);
        EXPECT_EQ(loaded.result, ui::TextBuffer::Load::Ok) << c.what;
        EXPECT_EQ(lines(text), c.expected) << c.what;
    }
}

TEST(TextLoad, StopsShortOfTheMemoryLimitAndSaysSo) {
    std::string bytes;
    // The text alone is 200 times 41 characters, 8200 bytes, which is more than the 8192 allowed
    // even before any overhead per line.
    for (int i = 0; i < 200; ++i) bytes += "a line of some length, to fill the budget\n";
    ui::TextBuffer text(8192);
    const auto loaded = text.loadText(bytes, nullptr);
    EXPECT_EQ(loaded.result, ui::TextBuffer::Load::Truncated);
    EXPECT_GT(text.lineCount(), 10);
    EXPECT_LT(text.lineCount(), 200);
    // Loading stops while the reserve is still free, so there is memory left for editing a
    // truncated file. The 100 bytes are the tolerance of this check.
    EXPECT_LE(text.memoryUsed() + ui::TextBuffer::kReserve, text.memoryLimit() + 100);
    // Line numbers are 16-bit: a longer file stops at the last one that can be counted.
    std::string many;
    for (int i = 0; i < ui::TextBuffer::kMaxLines + 10; ++i) many += "x\n";
    ui::TextBuffer counted;
    EXPECT_EQ(counted.loadText(many, nullptr).result, ui::TextBuffer::Load::Truncated);
    EXPECT_EQ(counted.lineCount(), ui::TextBuffer::kMaxLines);
    // The line count is a limit of its own: this insert is refused although the default memory
    // budget was enough for all the lines before it.
    EXPECT_EQ(counted.insertAfter(counted.last(), "y"), nullptr);
    // With the budget used up, nothing grows the text any more.
    ui::TextBuffer full(ui::TextBuffer::kLineOverhead + 4);
    // The budget covers the overhead of one line and four characters. "ab" fits, a second line
    // fails on its overhead, and growing the first line to six characters is two too many. The
    // refused calls must leave the text as it was.
    EXPECT_NE(full.insertAfter(nullptr, "ab"), nullptr);
    EXPECT_EQ(full.insertAfter(full.first(), "cd"), nullptr);
    EXPECT_FALSE(full.setText(full.first(), "abcdef"));
    EXPECT_EQ(lines(full), std::vector<std::string>{"ab"});
}

// The limit counts bytes of the file, line feeds included: "first" with its line feed takes 6 of
// the 9, which leaves 3 for "sec". The lines go in after the given one, ahead of "bottom", and the
// result points at the first and last line added.
TEST_F(TextFiles, ByteLimitAndAppendedRead) {
    put("c/topic.txt", "first\nsecond\nthird\n");
    ui::TextBuffer text;
    fill(text, {"top", "bottom"});
    const auto loaded = text.loadFile("C:\\TOPIC.TXT", text.first(), 9);
    EXPECT_EQ(lines(text), (std::vector<std::string>{"top", "first", "sec", "bottom"}));
    EXPECT_EQ(loaded.first->text, "first");
    EXPECT_EQ(loaded.last->text, "sec");
    EXPECT_EQ(text.loadFile("C:\\MISSING.TXT", nullptr).result, ui::TextBuffer::Load::CannotOpen);
}

// Blanks inside a line stay, while blanks, form feeds and NULs at its end are dropped. The second
// line gets an explicit length of 6 so that its NUL is part of the text.
TEST_F(TextFiles, SaveDropsTrailingBlanksAndWritesCarriageReturns) {
    ui::TextBuffer text;
    fill(text, {"keep  inner  ", std::string("page\f\0", 6), "", "end"});
    ASSERT_EQ(text.saveFile("C:\\OUT.TXT"), ui::TextBuffer::Save::Ok);
    EXPECT_EQ(slurp(host("c/OUT.TXT")), "keep  inner\r\npage\r\n\r\nend\r\n");
    // Saved again over the same file, and read back as it was.
    ASSERT_EQ(text.saveFile("c:\\out.txt"), ui::TextBuffer::Save::Ok);
    // Counting the folder's entries also shows that the lower-case name reached the existing file
    // instead of creating a second one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "c"), fs::directory_iterator()), 1)
        << "no temporary left";
    ui::TextBuffer back;
    back.loadFile("C:\\OUT.TXT", nullptr);
    EXPECT_EQ(lines(back), (std::vector<std::string>{"keep  inner", "page", "", "end"}));
    // A text of one empty line is an empty file.
    ui::TextBuffer empty;
    // This makes the single empty line. It is written as nothing, whereas the empty line between
    // others above was written as a carriage return and line feed.
    empty.ensureLine();
    ASSERT_EQ(empty.saveFile("C:\\EMPTY.TXT"), ui::TextBuffer::Save::Ok);
    EXPECT_EQ(fs::file_size(host("c/EMPTY.TXT")), 0u);
}

// Four ways to be refused: an existing and a new file on the read-only drive, a file without write
// permission, and a folder that does not exist. Each must report the failure, and neither the old
// bytes nor the text in memory may change.
TEST_F(TextFiles, AFailedSaveLeavesTheOldFile) {
    put("r/OLD.TXT", "old\r\n");
    put("c/LOCKED.TXT", "locked\r\n");
    chmod(host("c/LOCKED.TXT").c_str(), 0444);
    ui::TextBuffer text;
    fill(text, {"new"});
    EXPECT_EQ(text.saveFile("R:\\OLD.TXT"), ui::TextBuffer::Save::CannotOpen);
    EXPECT_EQ(text.saveFile("R:\\NEW.TXT"), ui::TextBuffer::Save::CannotOpen);
    EXPECT_EQ(text.saveFile("C:\\LOCKED.TXT"), ui::TextBuffer::Save::CannotOpen);
    EXPECT_EQ(text.saveFile("C:\\NOFOLDER\\X.TXT"), ui::TextBuffer::Save::CannotOpen);
    EXPECT_EQ(slurp(host("r/OLD.TXT")), "old\r\n");
    EXPECT_EQ(slurp(host("c/LOCKED.TXT")), "locked\r\n");
    // A refused save must not leave an empty file behind under the new name.
    EXPECT_FALSE(fs::exists(host("r/NEW.TXT")));
    EXPECT_EQ(lines(text), std::vector<std::string>{"new"});
}

TEST_F(TextFiles, PrintsLinesThenAFormFeed) {
    const std::string printer = host("printer.out").string();
    // The printer's output goes to this host file, so the variable has to be set before printing
    // and is removed before the result is read.
    setenv("DOSHOST_PRN", printer.c_str(), 1);
    ui::TextBuffer text;
    fill(text, {"one", "", "three"});
    EXPECT_TRUE(text.print("PRN"));
    unsetenv("DOSHOST_PRN");
    EXPECT_EQ(slurp(printer), "one\r\n\r\nthree\r\n\f");
}

class Blocks : public ::testing::Test {
protected:
    void SetUp() override { fill(text, {"a", "b", "c", "d", "e"}); }
    // Positions count from 1 and are looked up afresh on each call, so after an insert or a move
    // the same number can mean another line.
    ui::Line* at(int n) { return text.lineAt(n); }
    ui::TextBuffer text;
};

TEST_F(Blocks, CopyPutsTheCopyAfterTheLineAndMarksIt) {
    text.markBlock(at(2), at(3));
    ASSERT_TRUE(text.copyBlockAfter(at(5)));
    EXPECT_EQ(lines(text), (std::vector<std::string>{"a", "b", "c", "d", "e", "b", "c"}));
    EXPECT_EQ(text.blockBegin, at(6));
    EXPECT_EQ(text.blockEnd, at(7));
    EXPECT_EQ(at(2)->blockMark, 0);
    EXPECT_EQ(at(7)->blockMark, 1);
    // Into the block itself: the copy lands after that line, once.
    text.markBlock(at(1), at(2));
    // With "a" and "b" marked and "a" as the target, the copy splits its own source: a, then the
    // copied a and b, then the old b. The source must not grow while it is copied.
    ASSERT_TRUE(text.copyBlockAfter(at(1)));
    EXPECT_EQ(lines(text), (std::vector<std::string>{"a", "a", "b", "b", "c", "d", "e", "b", "c"}));
}

TEST_F(Blocks, MoveAndDelete) {
    text.markBlock(at(1), at(2));
    // A block cannot follow one of its own lines; the refusal leaves the order alone, as the next
    // move shows.
    EXPECT_FALSE(text.moveBlockAfter(at(2))) << "inside the block";
    ASSERT_TRUE(text.moveBlockAfter(at(4)));
    EXPECT_EQ(lines(text), (std::vector<std::string>{"c", "d", "a", "b", "e"}));
    ASSERT_TRUE(text.moveBlockAfter(at(5)));
    EXPECT_EQ(lines(text), (std::vector<std::string>{"c", "d", "e", "a", "b"}));
    EXPECT_EQ(text.last()->text, "b");
    // The line before the removed block is returned, here "e".
    EXPECT_EQ(text.deleteBlock()->text, "e");
    EXPECT_EQ(lines(text), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_FALSE(text.blockValid());
    text.markBlock(text.first(), text.last());
    text.deleteBlock();
    EXPECT_EQ(lines(text), std::vector<std::string>{""}) << "an empty text keeps one line";
}

// Losing a line from the middle keeps the block but clears a bookmark on that line. Losing an end
// clears both ends, so neither points at an erased line.
TEST_F(Blocks, ErasingAnEndOfTheBlockUnmarksIt) {
    text.markBlock(at(2), at(4));
    text.bookmarks[0] = at(3);
    text.erase(at(3));
    EXPECT_TRUE(text.blockValid());
    EXPECT_EQ(text.bookmarks[0], nullptr);
    text.erase(at(2));
    EXPECT_FALSE(text.blockValid());
    EXPECT_EQ(text.blockEnd, nullptr);
    // A block marked backwards is no block.
    text.markBlock(at(3), at(1));
    EXPECT_FALSE(text.copyBlockAfter(at(1)));
}

TEST(TextSearch, FoldsCaseAndThePairedLetters) {
    ui::TextBuffer text;
    fill(text, {"Hello world",
                "\x81"
                "ber ALLES",
                "hello again"});
    // Lines count from 1 and columns from 0. A wanted line of 0 means that nothing may be found.
    struct Case {
        const char* pattern;
        int line, column, wantLine, wantColumn;
    } cases[] = {
        {"WORLD", 1, 0, 1, 6},
        {"hello", 1, 1, 3, 0}, // starting past the first one
        {"\x9a"
         "BER",
         1, 0, 2, 0}, // the two spellings of one accented letter
        {"alles", 1, 0, 2, 5},
        {"[", 1, 0, 0, 0}, // not a letter of these lines
        {"missing", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto m = text.find(c.pattern, text.lineAt(c.line), c.column);
        if (!c.wantLine) {
            EXPECT_EQ(m.line, nullptr) << c.pattern;
            continue;
        }
        EXPECT_EQ(m.line, text.lineAt(c.wantLine)) << c.pattern;
        EXPECT_EQ(m.column, c.wantColumn) << c.pattern;
    }
    EXPECT_EQ(ui::TextBuffer::fold('{'), '[');
}

TEST(TextSearch, ReplaceRefusesToOverfillALine) {
    ui::TextBuffer text;
    fill(text, {std::string(250, 'x') + "abc"});
    // Three characters replaced by six would make 253 + 3 = 256, over the limit of 254, so the
    // line stays untouched. Replacing them by one gives 251.
    EXPECT_FALSE(text.replace(text.first(), 250, 3, "abcdef"));
    EXPECT_EQ(text.first()->length(), 253);
    EXPECT_TRUE(text.replace(text.first(), 250, 3, "Z"));
    EXPECT_EQ(text.first()->text, std::string(250, 'x') + "Z");
}

TEST(TextWrap, BreaksAtTheLastBlankWithinTheMargin) {
    // 100 characters: words of nine letters and a blank.
    std::string line;
    for (int i = 0; i < 10; ++i) line += std::string(9, static_cast<char>('a' + i)) + (i < 9 ? " " : "x");
    ui::TextBuffer text;
    fill(text, {line, std::string(130, 'q')});
    // The blanks stand at columns 9, 19 and so on up to 89. The last one within 57 is at 49, so
    // the first part has 49 characters, the blank is dropped, and the 50 left fit on one line. The
    // 130 letters without a blank give 57 + 57 + 16.
    ASSERT_TRUE(text.wrap(57));
    const auto got = lines(text);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], line.substr(0, 49));
    EXPECT_EQ(got[1], line.substr(50));
    EXPECT_EQ(got[2], std::string(57, 'q')) << "no blank: cut at the margin";
    EXPECT_EQ(got[3], std::string(57, 'q'));
    EXPECT_EQ(got[4], std::string(16, 'q'));
}

TEST(TextWrap, ReformatJoinsTheParagraphKeepingItsIndent) {
    ui::TextBuffer text;
    fill(text, {"  one two three", "four five six seven", "eight", "", "next"});
    // The first line has 15 characters and "four" no longer fits in 16, so it starts the second
    // line with the same two-blank indent. The empty line ends the paragraph, and the result is
    // the paragraph's last line.
    ui::Line* last = text.reformat(text.first(), 16);
    EXPECT_EQ(lines(text),
              (std::vector<std::string>{"  one two three", "  four five six", "  seven eight", "", "next"}));
    EXPECT_EQ(last, text.lineAt(3));
}

} // namespace
