// The template language, the file list with its disk changes, the copying and the batch files,
// on folders of the host mapped as a removable A: and a target C:.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/ui/resource.h"
#include "setup/copy.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as it is. A file that cannot be opened reads as an empty string, so a
// comparison with expected text fails instead of crashing.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the contents are on disk when the function returns.
void put(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

TEST(Templates, LinesAreKeptDroppedAndFilledIn) {
    struct Case {
        std::vector<const char*> symbols;
        const char* line;
        const char* result; // nullptr: dropped
    };
    // The cases pair symbols with lines: every condition must hold, and one in the middle of a
    // line drops the whole line, as with "NDX $if(Local_Inst)/LOCAL". Lines without a closing
    // bracket come through unchanged.
    const Case cases[] = {
        {{"Local_Inst"}, "$if(Local_Inst)1 A:\\FXDESK.EXE $(PDRPATH)\\FXDESK.EXE",
         "1 A:\\FXDESK.EXE C:\\KORVANET\\FXDESK.EXE"},
        {{"Shared_Inst"}, "$if(Local_Inst)1 A:\\FXDESK.EXE $(PDRPATH)\\FXDESK.EXE", nullptr},
        {{"Local_Inst", "NetBIOS"}, "$if(Local_Inst)$if(NetBIOS)NDX /LOGIN=$(LoginName)", "NDX /LOGIN=ann"},
        {{"Local_Inst"}, "$if(Local_Inst)$if(NetBIOS)NDX", nullptr},
        {{"NetBIOS"}, "NDX $if(Local_Inst)/LOCAL", nullptr},
        {{}, "a$(Unknown)b", "ab"},
        {{"local_inst"}, "$IF(LOCAL_INST)x", "$IF(LOCAL_INST)x"}, // the construct itself is lower case
        {{"local_inst"}, "$if(LOCAL_INST)$(pdrpath)", "C:\\KORVANET"},
        {{}, "SET X=$(PDRPATH", "SET X=$(PDRPATH"}, // no ")": the rest stays as text
        {{}, "$if(Missing", "$if(Missing"},
    };
    for (const Case& c : cases) {
        setup::Installation installation;
        // Set after construction on purpose: the variable reads the member when the line is
        // processed, so "ann" must show up.
        installation.loginName = "ann";
        for (const char* s : c.symbols) installation.templates.defineSymbol(s);
        std::string line = c.line;
        const bool kept = installation.templates.processLine(line);
        EXPECT_EQ(kept, c.result != nullptr) << c.line;
        // A dropped line has no expected text, and comparing with a null pointer has to be
        // avoided.
        if (kept && c.result) {
            EXPECT_EQ(line, c.result) << c.line;
        }
    }
}

TEST(Templates, VariablesReadTheStateWhenALineIsProcessed) {
    setup::Installation installation;
    installation.productDirectory = "D:\\FAX";
    std::string line = "$(BATchPath) $(ZephyxEXE) $(InstPath)$(Win30Path).";
    installation.sourceDrive = 1;
    installation.popupS = installation.popupH = true;
    // Must follow the changes to the drive and the pop-up options, since the expected text depends
    // on them: drive 1 becomes "B:\\", S with H becomes POPUP5.COM, and $(Win30Path) adds nothing.
    installation.prepareCopy();
    ASSERT_TRUE(installation.templates.processLine(line));
    EXPECT_EQ(line, "D:\\FAX POPUP5.COM B:\\.");
    EXPECT_TRUE(installation.templates.hasSymbol("ZEPHYX_SH"));
}

TEST(Templates, TheSymbolListHoldsFiftyNamesOnce) {
    setup::Templates t;
    // i % 55 yields S0 to S54, then S0 to S4 again. S0 to S49 fill the list, S50 to S54 find it
    // full, and the repeats are already there.
    for (int i = 0; i < 60; ++i) t.defineSymbol("S" + std::to_string(i % 55));
    // Differs from S1 in case only, so it must not count as a new name.
    t.defineSymbol("s1");
    EXPECT_EQ(t.symbols().size(), setup::Templates::kMostSymbols);
    EXPECT_FALSE(t.hasSymbol("S50"));
}

TEST(FileList, LinesAreCopiesOrProgramRuns) {
    using Kind = setup::ListLine::Kind;
    // The drive letter in the list is a placeholder: X: turns into the source drive B:, while the
    // destination keeps its own letter.
    const auto copy = setup::parseListLine("2  X:\\PAGEVUE.EXE C:\\KORVANET\\PAGEVUE.EXE", 'B');
    EXPECT_EQ(copy.kind, Kind::Copy);
    EXPECT_EQ(copy.disk, 2);
    EXPECT_EQ(copy.source, "B:\\PAGEVUE.EXE");
    EXPECT_EQ(copy.destination, "C:\\KORVANET\\PAGEVUE.EXE");
    // The keyword is accepted in lower case. The double space inside the command stays, the blank
    // at its end goes.
    const auto run = setup::parseListLine("1 exec A:\\TOOL.EXE /a  /b ", 'A');
    EXPECT_EQ(run.kind, Kind::Exec);
    EXPECT_EQ(run.command, "A:\\TOOL.EXE /a  /b");
    // In turn: an empty line, no disk number, a disk number of 11, a copy without destination, and
    // a run without a program.
    for (const char* bad : {"", "A:\\X C:\\X", "11 A:\\X C:\\X", "1 A:\\ONLY", "1 EXEC"})
        EXPECT_EQ(setup::parseListLine(bad, 'A').kind, Kind::Malformed) << bad;
}

// What the copy asked and said, with a disk swap whenever disk N is asked for.
TEST(Installation, TheTargetDriveIsTheOneTheProductDirectoryIsOn) {
    setup::Installation installation;
    const struct {
        const char* directory;
        int drive;
    } cases[] = {{"C:\\KORVANET", 2}, {"d:\\fax", 3}, {"FAX", dos::currentDrive()}, {"\\FAX", dos::currentDrive()}};
    // Drives count from 0 for A:, so C: is 2 and a lower-case d: is 3. A path without a letter
    // belongs to the current drive, rooted or not.
    for (const auto& c : cases) {
        installation.productDirectory = c.directory;
        EXPECT_EQ(installation.targetDrive(), c.drive) << c.directory;
    }
}

// Stands in for the windows, noting each call in `said` in order so a test can compare the whole
// conversation. `disks` maps a disk number to the host folder that goes into A: when that disk is
// asked for.
class RecordingDialogs : public setup::Dialogs {
public:
    void message(const std::string& text) override { said.push_back("message " + text); }
    bool question(const std::string& text) override {
        said.push_back("question " + text);
        return answer;
    }
    bool askForDisk(int disk, char) override {
        said.push_back("disk " + std::to_string(disk));
        asked.push_back(disk);
        if (auto it = disks.find(disk); it != disks.end()) dos::changeMedium(0, it->second);
        // The eighth request is refused, so a copy that keeps asking for a disk ends instead of
        // looping forever.
        return asked.size() < 8;
    }
    uint16_t criticalError(const dos::CriticalError&) override {
        said.push_back("critical");
        return setup::kAbortAnswer;
    }
    void startProgress(int lines) override { said.push_back("progress " + std::to_string(lines)); }
    void stepProgress() override { ++steps; }
    void working(const std::string&) override {}

    std::map<int, std::string> disks;
    std::vector<int> asked;
    std::vector<std::string> said;
    int steps = 0;
    bool answer = true;
};

class CopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders;
        // anything left under the same name is removed first.
        root_ = fs::temp_directory_path() / ("setup-files-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(target());
        put(disk(1) / "DISK1.FLG", "");
        put(disk(2) / "DISK2.FLG", "");
        // A: is removable and starts with disk 1. D: is the whole test root, read-only, so a write
        // that got through on D: would be visible on the host under `root_`.
        setenv("DOSHOST_DRIVES",
               ("C=" + target().string() + ";A=" + disk(1).string() + ",removable;B=" + SUITE_BIN_DIR + ";D=" +
                root_.string() + ",readonly").c_str(), 1);
        // The drives are taken from the variable just set, so this has to come before the DOS
        // paths below are used.
        dos::reloadConfiguration();
        const std::string rsc = std::string(SUITE_BIN_DIR) + "/setup";
        ui::ResourceFile::open(nullptr, 0, 1000, 100, 109, &texts_, "TALVO.RSC", dos::dosPathOf(rsc));
        dialogs_.disks = {{1, disk(1).string()}, {2, disk(2).string()}};
    }
    void TearDown() override {
        texts_.release();
        fs::remove_all(root_);
    }
    fs::path disk(int n) const { return root_ / ("disk" + std::to_string(n)); }
    fs::path target() const { return root_ / "c"; }
    fs::path installed(const std::string& name) const { return target() / "KORVANET" / name; }
    // The folder must exist before the copy starts. The default product directory is assumed here,
    // as it is in installed().
    uint16_t copy() {
        setup::makeDirectories(installation_.productDirectory);
        return setup::copyDisks(installation_, dialogs_);
    }

    fs::path root_;
    ui::ResourceFile texts_;
    setup::Installation installation_;
    RecordingDialogs dialogs_;
};

TEST_F(CopyTest, ListNamesThatLeaveTheirPlacesAreRefused) {
    struct Case {
        const char* line;
        bool stays;
    };
    // Staying in place is judged on the resolved path: ".." may not lead out, KORVANETX only
    // shares a prefix with KORVANET, another drive is refused, and the directory itself is no file
    // name. Letter case makes no difference.
    const Case cases[] = {
        {"1 A:\\FDK.RSC C:\\KORVANET\\FDK.RSC", true},
        {"1 A:\\SUB\\FDK.RSC c:\\korvanet\\sub\\FDK.RSC", true},
        {"1 A:\\FDK.RSC C:\\KORVANET\\..\\AUTOEXEC.BAT", false},
        {"1 A:\\FDK.RSC C:\\KORVANETX\\FDK.RSC", false},
        {"1 A:\\FDK.RSC D:\\KORVANET\\FDK.RSC", false},
        {"1 A:\\FDK.RSC C:\\KORVANET", false},
        {"1 A:\\..\\..\\etc\\passwd C:\\KORVANET\\P", true}, // ".." stops at the root of A:
    };
    for (const Case& c : cases) {
        const auto line = setup::parseListLine(c.line, 'A');
        EXPECT_EQ(setup::lineStaysInPlace(line, 'A', "C:\\KORVANET"), c.stays) << c.line;
    }
}

TEST_F(CopyTest, AListStartingOnDiskTwoAsksForDiskOneThenDiskTwo) {
    put(disk(1) / "files.doc", "2 A:\\TWO.TXT $(PDRPATH)\\TWO.TXT\r\n");
    put(disk(2) / "TWO.TXT", "second disk");
    EXPECT_EQ(copy(), setup::kDone);
    // Disk 1 is asked for although no line of the list names it, because the list itself is read
    // from there.
    EXPECT_EQ(dialogs_.asked, (std::vector<int>{1, 2}));
    EXPECT_EQ(slurp(installed("TWO.TXT")), "second disk");
    EXPECT_FALSE(fs::exists(installed("files.doc"))) << "the processed list goes when the copy is done";
    EXPECT_EQ(dialogs_.steps, 1);
}

TEST_F(CopyTest, ProgramsRunOnlyWhileTheirDiskIsInTheDrive) {
    const fs::path out = root_ / "ran";
    // The program of disk 2 lies only on disk 2; each notes its argument and its exit status is
    // not looked at.
    for (int n : {1, 2})
        put(disk(n) / ("note" + std::to_string(n)),
            "#!/bin/sh\necho \"$1 $(ls \"$(dirname \"$0\")\" | grep FLG)\" >> " + out.string() + "\nexit 7\n");
    // The host runs these scripts directly, so the owner needs execute permission.
    for (int n : {1, 2}) fs::permissions(disk(n) / ("note" + std::to_string(n)), fs::perms::owner_all);
    put(disk(1) / "files.doc", "1 EXEC A:\\NOTE1.COM first\r\n2 exec A:\\NOTE2.COM second\r\n");
    EXPECT_EQ(copy(), setup::kDone);
    // Each script lists the flag file lying next to it, so the output shows which disk was in the
    // drive and in what order they ran. Their exit status of 7 did not stop the copy.
    EXPECT_EQ(slurp(out), "first DISK1.FLG\nsecond DISK2.FLG\n");
}

TEST_F(CopyTest, ACopiedFileKeepsTheDateAndTimeOfItsSource) {
    put(disk(1) / "files.doc", "1 A:\\OLD.TXT $(PDRPATH)\\OLD.TXT\r\n");
    put(disk(1) / "OLD.TXT", "from 1995");
    // Longer than the new contents, so a copy that overwrote without shortening would leave a tail
    // for the comparison below to catch.
    put(installed("OLD.TXT"), "an older install, longer than the new file");
    std::tm when{};
    when.tm_year = 95, when.tm_mon = 5, when.tm_mday = 15, when.tm_hour = 10, when.tm_min = 30, when.tm_sec = 20;
    // Lets mktime work out whether summer time applied on that date, so the stamp does not depend
    // on the time zone's rules.
    when.tm_isdst = -1;
    const time_t stamp = std::mktime(&when);
    const utimbuf times{stamp, stamp};
    ASSERT_EQ(utime((disk(1) / "OLD.TXT").c_str(), &times), 0);
    EXPECT_EQ(copy(), setup::kDone);
    EXPECT_EQ(slurp(installed("OLD.TXT")), "from 1995");
    struct stat info {};
    ASSERT_EQ(stat(installed("OLD.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, stamp);
    // Nothing but the installed file is left in the folder: the copy's own name is gone.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target() / "KORVANET")) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(CopyTest, FailuresShowTheirMessageAndStopTheCopy) {
    struct Case {
        const char* list;
        const char* said; // in the last thing said
    };
    const Case cases[] = {
        {"1 A:\\MISSING.TXT $(PDRPATH)\\MISSING.TXT\r\n", "A:\\MISSING.TXT"},
        {"1 A:\\DISK1.FLG $(PDRPATH)\\..\\ESCAPED\r\n", "refused"},
        {"1 A:\\DISK1.FLG D:\\ELSEWHERE\r\n", "refused"},
        {"1 EXEC A:\\NOWHERE.EXE\r\n", "A:\\NOWHERE.EXE"},
    };
    // The cases share one target folder and one record. `said` is emptied each time, but `asked`
    // keeps growing and has to stay below the eight requests the dialogs allow.
    for (const Case& c : cases) {
        put(disk(1) / "files.doc", c.list);
        dialogs_.said.clear();
        EXPECT_EQ(copy(), setup::kCancelled) << c.list;
        ASSERT_FALSE(dialogs_.said.empty());
        EXPECT_NE(dialogs_.said.back().find(c.said), std::string::npos) << dialogs_.said.back();
        // This is where C:\KORVANET\..\ESCAPED would have landed had the second case been copied.
        EXPECT_FALSE(fs::exists(target() / "ESCAPED"));
        EXPECT_TRUE(fs::exists(installed("files.doc"))) << "the processed list stays when the copy fails";
    }
}

TEST_F(CopyTest, AWriteProtectedTargetGoesThroughTheCriticalErrorWindow) {
    struct Answering : RecordingDialogs {
        std::vector<uint16_t> answers;
        uint16_t criticalError(const dos::CriticalError& error) override {
            said.push_back("critical " + std::to_string(error.drive) + " " + std::to_string(error.code));
            // Answers are used up in order, so the list must hold one for every error the test
            // causes.
            const uint16_t answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        }
    } dialogs;
    // Without this handler the errors would not be recorded for copyFile to show. It is taken out
    // again below so that later tests start without it.
    dos::setCriticalHandler(setup::recordCriticalError);
    // Retry meets the same error; abort ends the copy of the file, go on skips it.
    dialogs.answers = {setup::kRetryAnswer, setup::kAbortAnswer, setup::kGoOnAnswer};
    // This call uses two answers, retry and then abort, and is cancelled. The next uses the third,
    // go on, and counts as done although nothing was copied.
    EXPECT_EQ(setup::copyFile("A:\\DISK1.FLG", "D:\\DISK1.FLG", dialogs), setup::kCancelled);
    EXPECT_EQ(setup::copyFile("A:\\DISK1.FLG", "D:\\DISK1.FLG", dialogs), setup::kDone);
    dos::setCriticalHandler(nullptr);
    // Three errors for two calls, since the retry failed as well; drive 3 is D:.
    EXPECT_EQ(dialogs.said, (std::vector<std::string>(3, "critical 3 0")));
    EXPECT_FALSE(fs::exists(root_ / "DISK1.FLG"));
}

TEST_F(CopyTest, AnEmptyDriveAndAWrongDiskAreToldAndDiskTwoIsAskedForAgain) {
    put(disk(1) / "files.doc", "2 A:\\TWO.TXT $(PDRPATH)\\TWO.TXT\r\n");
    put(disk(2) / "TWO.TXT", "2");
    // Asked for disk 2, the person first leaves the drive empty, then puts disk 1 back in.
    struct Swapping : RecordingDialogs {
        std::vector<std::string> media;
        bool askForDisk(int disk, char) override {
            said.push_back("disk " + std::to_string(disk));
            // Only requests for disk 2 use up a medium. The one for disk 1 changes nothing, as the
            // fixture has already put that disk in A:.
            if (disk == 2 && !media.empty()) {
                dos::changeMedium(0, media.front());
                media.erase(media.begin());
            }
            return true;
        }
        uint16_t criticalError(const dos::CriticalError& error) override {
            said.push_back("critical " + std::to_string(error.drive) + " " + std::to_string(error.code));
            return setup::kGoOnAnswer;
        }
    } swapping;
    // An empty path leaves the drive without a medium. The three entries serve the three requests
    // for disk 2 in turn.
    swapping.media = {"", disk(1).string(), disk(2).string()};
    dos::setCriticalHandler(setup::recordCriticalError);
    setup::makeDirectories(installation_.productDirectory);
    EXPECT_EQ(setup::copyDisks(installation_, swapping), setup::kDone);
    dos::setCriticalHandler(nullptr);
    const std::string wrongDisk = std::string("message ") + texts_.text(1, 1);
    // The empty drive leads to the critical error on drive 0, and going on leads to a new request.
    // Disk 1 then brings the wrong-disk message and another request, which the right disk ends.
    EXPECT_EQ(swapping.said, (std::vector<std::string>{"disk 1", "progress 1", "disk 2", "critical 0 2", "disk 2",
                                                       wrongDisk, "disk 2"}));
    EXPECT_EQ(slurp(installed("TWO.TXT")), "2");
}

} // namespace
