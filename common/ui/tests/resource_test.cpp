// Resource files: layout, the search for a candidate, problem codes, damaged files, help topics.
#include "common/ui/resource.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/ui/hint.h"
#include "common/ui/screen.h"
#include "common/ui/tests/fixture.h"
#include "host/dos/dos.h"
#include "resources/rsc/compiler.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first, as the file format stores its words. Higher bits
// are dropped.
void put16(Bytes& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

// A string block of tables of texts.
Bytes strings(const std::vector<std::vector<std::string>>& tables) {
    rsc::Source s;
    for (size_t t = 0; t < tables.size(); ++t) {
        // Naming the table creates it even when it has no texts, so later tables keep their
        // numbers.
        s.tables[int(t)];
        for (size_t i = 0; i < tables[t].size(); ++i) s.tables[int(t)][int(i)] = tables[t][i];
    }
    Bytes b;
    std::string error;
    EXPECT_TRUE(rsc::stringBlock(s, b, error)) << error;
    return b;
}

// Makes an entry with one table holding one text, so a test can tell which entry was loaded by
// reading text(0, 0).
rsc::Entry entry(uint16_t id, uint16_t version, const std::string& text = "text", Bytes help = {}) {
    return {id, version, strings({{text}}), std::move(help)};
}

class ResourceTest : public uitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        char name[] = "/tmp/uirsc-XXXXXX";
        // mkdtemp writes the unique name over the X characters, which is why name is a writable
        // array and not a literal.
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        ::dos::reloadConfiguration();
        fs::remove_all(dir_);
    }

    // Writes a file into the test folder and returns its DOS path.
    std::string file(const std::string& name, const Bytes& bytes) {
        // The stream is a temporary and closes at the end of the statement, so the bytes are on
        // disk before the path is returned to a loader.
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return dos(name);
    }
    std::string dos(const std::string& name) const { return ::dos::dosPathOf((dir_ / name).string()); }

    fs::path dir_;
};

// The bytes are laid out here without the resource compiler, so an error shared by compiler and
// reader would still show.
TEST_F(ResourceTest, TextsAreFoundThroughTableStartsAndOffsetsOfAHandMadeFile) {
    // Two tables: ("a", "bc") and ("d"); layout written out byte by byte.
    Bytes b = {'R', 'A', 0x05, 0x01};
    // The length counts the whole group: 4 bytes for this header, 12 for the entry and 12 for the
    // end of the directory.
    put16(b, 3), put16(b, 28);                                 // group 3, one entry
    put16(b, 1006), put16(b, 104);                             // entry id, version
    // Both positions are 32-bit values counted from the start of the file, written as low word
    // then high word. The string block starts at 36 and is 23 bytes long, so the help block is at
    // 59.
    put16(b, 36), put16(b, 0), put16(b, 36 + 23), put16(b, 0); // string block, help block
    b.insert(b.end(), 12, 0);                                  // end of the directory
    b.insert(b.end(), 4, 0);                                   // end of the container
    ASSERT_EQ(b.size(), 36u);
    // S covers the whole block: 6 bytes of header, 4 of table starts, 6 of offsets and 7 of text
    // make 23.
    put16(b, 23), put16(b, 3), put16(b, 2); // S, N, T
    // Table starts count strings, not bytes. Table 1 starts at string 2, whose offset 5 leads to
    // "d".
    put16(b, 0), put16(b, 2);               // table starts
    put16(b, 0), put16(b, 2), put16(b, 5);  // offsets
    // The explicit length 7 keeps the NULs inside the literal and takes in its closing one, which
    // ends "d".
    for (char c : std::string("a\0bc\0d", 7)) b.push_back(uint8_t(c));
    put16(b, 0); // no help topics

    ui::ResourceFile r;
    ASSERT_TRUE(r.load(file("HAND.RSC", b), 0, 1006, 100, 109));
    EXPECT_EQ(r.groupId(), 3);
    EXPECT_EQ(r.helpPosition(), 36u + 23);
    EXPECT_STREQ(r.text(0, 0), "a");
    EXPECT_STREQ(r.text(0, 1), "bc");
    EXPECT_STREQ(r.text(1, 0), "d");
    // What the file does not hold is an empty text.
    EXPECT_STREQ(r.text(0, 2), "");
    EXPECT_STREQ(r.text(1, 1), "");
    EXPECT_STREQ(r.text(2, 0), "");
    EXPECT_STREQ(r.text(-1, 0), "");
    EXPECT_STREQ(r.text(0, -1), "");
    EXPECT_TRUE(r.isOpen());
    r.release();
    EXPECT_FALSE(r.isOpen());
    EXPECT_STREQ(r.text(0, 0), "");
}

TEST_F(ResourceTest, DataAppendedBehindAnExecutableImageIsFoundFromItsHeader) {
    const Bytes data = rsc::container({{1, {entry(1006, 100, "appended")}}});
    for (const unsigned image : {1000u, 1024u, 513u}) {
        SCOPED_TRACE(image);
        Bytes b(image + 100, 0xEE); // bytes past the image (debug data) are not read
        b[0] = 'M', b[1] = 'Z';
        // The header gives the image size as the bytes used in the last 512-byte page and the
        // number of pages. For 1000 that is 488 and 2, for 1024 it is 0 and 2, and for 513 it is 1
        // and 2.
        b[2] = image % 512 & 0xFF, b[3] = (image % 512) >> 8; // 0: the last page is full
        const unsigned pages = (image + 511) / 512;
        b[4] = pages & 0xFF, b[5] = pages >> 8;
        b.resize(image);
        b.insert(b.end(), data.begin(), data.end());
        ui::ResourceFile r;
        ASSERT_TRUE(r.load(file("PROG.EXE", b), 0, 1006, 100, 109));
        EXPECT_STREQ(r.text(0, 0), "appended");
    }
    // An image header that points elsewhere: no signature there.
    Bytes b = {'M', 'Z', 0, 0, 3, 0};
    // Three full pages put the container at byte 1536, but it is appended at 600.
    b.resize(600, 0);
    b.insert(b.end(), data.begin(), data.end());
    ui::ResourceFile r;
    EXPECT_FALSE(r.load(file("BAD.EXE", b), 0, 1006, 100, 109));
    EXPECT_EQ(ui::highestProblem, ui::kProblemRead);
}

TEST_F(ResourceTest, TheFirstAcceptedEntryInFileOrderWins) {
    // The problem is compared after successful loads too, because entries and groups passed over
    // on the way to the accepted one still leave their code behind.
    struct Case {
        const char* name;
        std::vector<rsc::Group> groups;
        uint16_t wantedGroup;
        bool loads;
        const char* text;
        uint16_t group;
        uint16_t problem;
    };
    // The accepted versions are 100 to 109 with both ends included, so 99 and 110 are passed over
    // and 109 loads. A wanted group of 0 takes the first group with a fitting entry.
    const std::vector<Case> cases = {
        {"any group, first one",
         {{5, {entry(1006, 105, "five")}}, {7, {entry(1006, 108, "seven")}}},
         0,
         true,
         "five",
         5,
         0},
        {"wanted group skips others",
         {{5, {entry(1006, 105, "five")}}, {7, {entry(1006, 108, "seven")}}},
         7,
         true,
         "seven",
         7,
         ui::kProblemGroup},
        {"version 110 passed over",
         {{5, {entry(1006, 110, "new"), entry(1006, 101, "old")}}},
         0,
         true,
         "old",
         5,
         ui::kProblemEntryVersion},
        {"other entries passed over",
         {{5, {entry(1000, 100, "setup")}}, {6, {entry(1006, 99, "x"), entry(1006, 109, "fdk")}}},
         0,
         true,
         "fdk",
         6,
         ui::kProblemEntryVersion},
        {"only version 110", {{5, {entry(1006, 110)}}}, 0, false, "", 0, ui::kProblemEntryVersion},
        {"only another entry", {{5, {entry(1000, 100)}}}, 0, false, "", 0, ui::kProblemEntry},
        {"wanted group absent", {{5, {entry(1006, 100)}}}, 9, false, "", 0, ui::kProblemGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // highestProblem keeps the highest code across loads, so without the reset an earlier case
        // would hide a lower code.
        ui::resetState();
        ui::ResourceFile r;
        EXPECT_EQ(r.load(file("G.RSC", rsc::container(c.groups)), c.wantedGroup, 1006, 100, 109), c.loads);
        EXPECT_EQ(ui::highestProblem, c.problem);
        EXPECT_STREQ(r.text(0, 0), c.text);
        if (c.loads) {
            EXPECT_EQ(r.groupId(), c.group);
        }
    }
}

TEST_F(ResourceTest, ATruncatedFileFailsCleanlyWhereverItIsCut) {
    const Bytes whole = rsc::container({{1, {entry(1006, 100, "complete text")}}});
    // The string block ends where the help block begins.
    const size_t stringsEnd = whole.size() - 2;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        ui::resetState();
        ui::ResourceFile r;
        const Bytes part(whole.begin(), whole.begin() + cut);
        const bool loads = r.load(file("CUT.RSC", part), 0, 1006, 100, 109);
        // Loading needs the directory and the complete string block. A cut inside the help block
        // goes unnoticed here because help is read only on demand.
        EXPECT_EQ(loads, cut >= stringsEnd);
        if (!loads) {
            EXPECT_EQ(ui::highestProblem, ui::kProblemRead);
        }
        EXPECT_STREQ(r.text(0, 0), loads ? "complete text" : "");
    }
}

TEST_F(ResourceTest, DamagedIndexesNeverReachPastTheirArrays) {
    ui::ResourceFile r;
    // Block header: S, N, T, then T table starts, N offsets, data.
    auto withBlock = [&](const Bytes& block) {
        rsc::Entry e{1006, 100, block, {}};
        return file("DMG.RSC", rsc::container({{1, {e}}}));
    };
    Bytes b;
    // The header and one table start already fill the 8 bytes, leaving no room for the 10 bytes
    // that five offsets need.
    put16(b, 8), put16(b, 5), put16(b, 1); // claims 5 strings in an 8-byte block
    EXPECT_FALSE(r.load(withBlock(b), 0, 1006, 100, 109));
    EXPECT_EQ(ui::highestProblem, ui::kProblemRead);

    b.clear();
    // The sizes agree this time: 6 for the header, 4 for two table starts, 4 for two offsets and 3
    // for the text make 17. Only the values inside the indexes are wrong.
    put16(b, 6 + 2 * 2 + 2 * 2 + 3), put16(b, 2), put16(b, 2);
    put16(b, 0), put16(b, 9);                             // table 1 starts past the offsets
    put16(b, 0), put16(b, 200);                           // the second offset points past the data
    b.push_back('o'), b.push_back('k'), b.push_back('!'); // no terminating NUL
    // Wrong index values do not refuse the file; they only make the affected texts empty. The
    // object is also usable again after the failed load above.
    ASSERT_TRUE(r.load(withBlock(b), 0, 1006, 100, 109));
    // Without a NUL the text has to stop at the end of the block.
    EXPECT_STREQ(r.text(0, 0), "ok!");
    EXPECT_STREQ(r.text(0, 1), "");
    EXPECT_STREQ(r.text(1, 0), "");
    // Table 1 claims to start at string 9 of 2, so table 0 gets both strings and table 1 gets
    // none.
    EXPECT_EQ(r.tableSize(0), 2);
    EXPECT_EQ(r.tableSize(1), 0);
}

TEST_F(ResourceTest, OtherSignaturesAndFormatVersionsAreRefused) {
    struct Case {
        Bytes head;
        uint16_t problem;
    };
    const Case cases[] = {
        {{'R', 'B', 5, 1}, ui::kProblemRead},
        {{'R', 'A', 5, 2}, ui::kProblemVersion},
        {{'R', 'A', 5, 1, 0, 0, 0, 0}, ui::kProblemRead}, // end of the container at once
        {{'R', 'A', 5, 1, 2, 0, 0, 0}, ui::kProblemRead}, // group length 0 while skipping
        {{'R', 'A', 5, 1, 2, 0, 3, 0}, ui::kProblemRead}, // length below its own header
        {{}, ui::kProblemRead},
    };
    for (const Case& c : cases) {
        ui::resetState();
        ui::ResourceFile r;
        // Group 1 is wanted, so the heads that begin with group 2 make the loader skip by the
        // group length. A length of 0 would never move it forward.
        EXPECT_FALSE(r.load(file("SIG.RSC", c.head), 1, 1006, 100, 109));
        EXPECT_EQ(ui::highestProblem, c.problem);
    }
    ui::resetState();
    ui::ResourceFile r;
    // A file that does not exist has its own code, distinct from one that opens but cannot be
    // read.
    EXPECT_FALSE(r.load(dos("NONE.RSC"), 0, 1006, 100, 109));
    EXPECT_EQ(ui::highestProblem, ui::kProblemOpen);
}

TEST_F(ResourceTest, CandidatesComeFromTheProgramPath) {
    using V = std::vector<std::string>;
    // The current folder comes before the program's folder, and in each the program's own name
    // before the fallback name. The executable itself, which may carry appended data, is tried
    // last.
    EXPECT_EQ(
        ui::ResourceFile::candidates("C:\\FAX\\FXDESK.EXE", "FDK.RSC"),
        (V{".\\FXDESK.RSC", ".\\FDK.RSC", "C:\\FAX\\FXDESK.RSC", "C:\\FAX\\FDK.RSC", "C:\\FAX\\FXDESK.EXE"}));
    // A drive without a backslash stays as it is, and the base name ends at the first dot, so
    // SETUP.X.EXE gives SETUP even for the executable.
    EXPECT_EQ(ui::ResourceFile::candidates("A:SETUP.X.EXE", "TALVO.RSC"),
              (V{".\\SETUP.RSC", ".\\TALVO.RSC", "A:SETUP.RSC", "A:TALVO.RSC", "A:SETUP.EXE"}));
}

TEST_F(ResourceTest, HelpTopicsAreReadByIdTheLaterDuplicateWinning) {
    Bytes help;
    put16(help, 4);
    // All ids come first, then all sizes. A topic's position is not stored but follows from the
    // sizes before it: the second 7 starts at 3 + 5 = 8.
    for (unsigned id : {7u, 9u, 7u, 11u}) put16(help, id);
    for (unsigned size : {3u, 5u, 6u, 0u}) put16(help, size);
    // Sizes 3, 5 and 6 cut this into "old", "nine" with its line break, and "newer!".
    for (char c : std::string("oldnine\nnewer!")) help.push_back(uint8_t(c));

    ui::ResourceFile r;
    ASSERT_TRUE(
        r.load(file("HELP.RSC", rsc::container({{1, {entry(1006, 100, "t", help)}}})), 0, 1006, 100, 109));
    // load() leaves the help index alone; the first request for a topic reads it.
    EXPECT_FALSE(r.helpLoaded());
    std::string text;
    EXPECT_TRUE(r.helpTopic(7, text));
    EXPECT_EQ(text, "newer!");
    EXPECT_TRUE(r.helpTopic(9, text));
    EXPECT_EQ(text, "nine\n");
    // A topic of size 0 exists and is empty, unlike the unknown id 8 below.
    EXPECT_TRUE(r.helpTopic(11, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(r.helpTopic(8, text));
    // The count is that of the index, so the hidden first topic 7 is included.
    EXPECT_EQ(r.helpCount(), 4);

    // An index that claims more than the file holds.
    Bytes damaged;
    // Forty topics need 160 bytes of ids and sizes, but a single id follows.
    put16(damaged, 40);
    put16(damaged, 7);
    ui::ResourceFile d;
    ASSERT_TRUE(d.load(file("HELP2.RSC", rsc::container({{1, {entry(1006, 100, "t", damaged)}}})), 0, 1006,
                       100, 109));
    EXPECT_EQ(d.loadHelpIndex(), ui::ResourceFile::HelpIndex::Damaged);
    EXPECT_FALSE(d.helpTopic(7, text));
    d.release();
    // After release there is no file to read from, which is reported as missing and no longer as
    // damaged.
    EXPECT_EQ(d.loadHelpIndex(), ui::ResourceFile::HelpIndex::Missing);
}

// Runs ResourceFile::open in a child and returns its exit status and standard output.
std::pair<int, std::string> openInChild(const std::string& programPath) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    // Text still buffered here would be copied into the child by fork and could turn up in the
    // captured output.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        // The child inherits the parent's highestProblem, which would otherwise count towards its
        // exit status.
        ui::resetState();
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, nullptr, "FDK.RSC", programPath);
        // Reached only if open() returns, since it ends the process itself on failure. _exit skips
        // the parent's exit handlers and buffers copied by fork.
        _exit(99); // loaded
    }
    // While the parent holds a write end, read never reports the end of the output and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buffer[256];
    // The pipe is emptied before waitpid, so a child with much output cannot block on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit normally, such as one ended by a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(ResourceTest, WithoutAnyLoadableCandidateTheHighestProblemIsTheExitStatus) {
    // The first candidates are relative to the current folder, so it must be the test folder for
    // the files below to be found there.
    ASSERT_EQ(::dos::changeDirectory(::dos::dosPathOf(dir_.string())), ::dos::kOk);
    const std::string program = dos("PROG.EXE");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> files;
        int status;
    };
    const Bytes v110 = rsc::container({{1, {entry(1006, 110)}}});
    const Bytes setup = rsc::container({{1, {entry(1000, 100)}}});
    const Bytes good = rsc::container({{1, {entry(1006, 100)}}});
    const Bytes format = {'R', 'A', 5, 9};
    // Statuses follow the highest problem over all candidates, not the last one: a bad format (4)
    // followed by another entry (6) gives 6. 99 means that open() returned with a file loaded.
    const std::vector<Case> cases = {
        {"nothing there", {}, 1},
        {"version 110 only", {{"PROG.RSC", v110}}, 7},
        {"another entry, then version 110", {{"PROG.RSC", setup}, {"FDK.RSC", v110}}, 7},
        {"bad format and another entry", {{"PROG.RSC", format}, {"FDK.RSC", setup}}, 6},
        {"bad format only", {{"FDK.RSC", format}}, 4},
        {"appended to the program", {{"PROG.EXE", good}}, 99},
        {"the fallback name", {{"PROG.RSC", v110}, {"FDK.RSC", good}}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left from the previous case would be another candidate and could change the
        // result.
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        for (const auto& [name, bytes] : c.files) file(name, bytes);
        const auto [status, out] = openInChild(program);
        EXPECT_EQ(status, c.status);
        if (c.status != 99) {
            // The message names the program, not the candidate that failed.
            EXPECT_EQ(out, "Error opening resource file\n" + program + "\n");
        }
    }
}

TEST_F(ResourceTest, OpeningClearsTheBottomRowAndMakesTheFileCurrent) {
    ASSERT_EQ(::dos::changeDirectory(::dos::dosPathOf(dir_.string())), ::dos::kOk);
    file("FDK.RSC", rsc::container({{1, {entry(1006, 100, "hello")}}}));
    // The screen is filled first so that clearing can be seen: row 24 must turn blank in the
    // screen's colour while row 23 keeps its pattern.
    uitest::pattern();
    ui::Screen screen;
    screen.setColour(0x1F);
    ui::ResourceFile resource;
    // The program path leads nowhere, so only FDK.RSC in the current folder can load. Passing an
    // object makes open() fill and return that one.
    ui::ResourceFile& r =
        ui::ResourceFile::open(&screen, 0, 1006, 100, 109, &resource, "FDK.RSC", "C:\\NOWHERE\\X.EXE");
    EXPECT_EQ(&r, &resource);
    EXPECT_EQ(ui::currentResource(), &resource);
    EXPECT_EQ(ui::hintScreen(), &screen);
    EXPECT_STREQ(r.text(0, 0), "hello");
    EXPECT_EQ(uitest::text(0, 24, 80), std::string(80, ' '));
    EXPECT_EQ(uitest::attrAt(40, 24), 0x1F);
    EXPECT_NE(uitest::charAt(0, 23), ' ');
}

} // namespace
