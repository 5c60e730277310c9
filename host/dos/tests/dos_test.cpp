/*
 * Exercises the DOS layer through its public calls and checks both the codes returned and what the
 * host files then hold. Each DosTest case gets a fresh temporary tree whose folders are mapped as
 * drives through DOSHOST_DRIVES: C: is plain, D: read-only, E: not ready, and F: removable with a
 * fixed free space. Critical errors go to scriptedHandler, which records them and takes its
 * answers from file-level queues that SetUp empties. The environment, the working directory, the
 * handlers and the trace file belong to the whole process, so cases have to restore what they
 * change.
 */
#include "host/dos/dos.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The trace file is chosen on the first trace line, so before any test runs.
const std::string kTraceFile = [] {
    // The process id keeps test programs that run at the same time from writing into one trace
    // file.
    std::string name = "/tmp/host_dos_test_trace." + std::to_string(getpid());
    setenv("DOSHOST_TRACE", name.c_str(), 1);
    return name;
}();

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened reads as empty
// text, so a missing file shows up as a failed comparison.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unnamed stream is destroyed, and so flushed and closed, at the end of the statement; the
// next DOS call sees the whole file. An existing file is replaced.
void spit(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A scripted critical-error handler: records every call and answers from a queue.
std::vector<dos::CriticalError> criticalCalls;
// Answers are used up from the front, one for each call. An empty queue answers Fail, so a call
// cannot be retried for ever when a case scripts too few answers.
std::deque<dos::CriticalAnswer> criticalAnswers;
// The drive map to install on a Retry answer. While it is empty, Retry changes nothing and the
// repeated call meets the same fault again.
std::string drivesAfterRetry;

dos::CriticalAnswer scriptedHandler(const dos::CriticalError& error) {
    criticalCalls.push_back(error);
    dos::CriticalAnswer answer =
        criticalAnswers.empty() ? dos::CriticalAnswer::Fail : criticalAnswers.front();
    if (!criticalAnswers.empty()) criticalAnswers.pop_front();
    if (answer == dos::CriticalAnswer::Retry && !drivesAfterRetry.empty()) {
        // The disk went in: the retried call sees a ready drive.
        setenv("DOSHOST_DRIVES", drivesAfterRetry.c_str(), 1);
        dos::reloadConfiguration();
    }
    return answer;
}

class DosTest : public ::testing::Test {
protected:
    void SetUp() override {
        // changeDirectory also moves the real working directory of the process, so the original
        // one is remembered for TearDown.
        hostCwd = fs::current_path();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/host_dos_test.XXXXXX";
        root = mkdtemp(pattern);
        for (const char* d : {"c/Docs/Sub", "d", "e", "f"}) fs::create_directories(root / d);
        // These two names differ only in case, which needs a case-sensitive file system under
        // /tmp. Their different contents tell which of them a call has reached.
        spit(root / "c/Docs/Report.TXT", "upper");
        spit(root / "c/Docs/report.txt", "lower");
        spit(root / "c/Mixed.Dat", "mixed");
        spit(root / "c/noext", "");
        spit(root / "d/file.txt", "on a write-protected disk");
        mapDrives(driveMap());
        criticalCalls.clear();
        criticalAnswers.clear();
        drivesAfterRetry.clear();
    }
    void TearDown() override {
        // The critical handler and the printer setting would otherwise carry over into the next
        // case.
        dos::setCriticalHandler(nullptr);
        unsetenv("DOSHOST_PRN");
        // The process must leave the tree before it is deleted, or it would stand in a directory
        // that no longer exists.
        fs::current_path(hostCwd);
        std::error_code ignored;
        // Some cases take away write permission, and a folder without it does not let its entries
        // be deleted. The owner's rights are added back before remove_all runs.
        for (auto& entry : fs::recursive_directory_iterator(root, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
    // Semicolons separate the drives, and commas separate a folder from its options. `eFlags`
    // stands in for the options of E: the default makes the drive not ready, while an empty string
    // gives a ready one.
    std::string driveMap(const std::string& eFlags = ",notready") const {
        return "C=" + (root / "c").string() + ";D=" + (root / "d").string() +
               ",readonly;E=" + (root / "e").string() + eFlags + ";F=" + (root / "f").string() +
               ",removable,free=12345";
    }
    static void mapDrives(const std::string& drives) {
        // The variable has to be set first, because the reload takes the new map from it.
        setenv("DOSHOST_DRIVES", drives.c_str(), 1);
        dos::reloadConfiguration();
    }
    std::string host(const std::string& relative) const { return (root / relative).string(); }

    fs::path root, hostCwd;
};

TEST_F(DosTest, PathsResolveThroughTheDriveMapCaseInsensitively) {
    // The relative paths in the table start from this directory: "report.txt" means
    // C:\Docs\report.txt, and "..\mixed.dat" climbs to the root of C:.
    ASSERT_EQ(dos::changeDirectory("c:\\docs"), dos::kOk);
    std::string cwd;
    ASSERT_EQ(dos::currentDirectory(0, cwd), dos::kOk);
    EXPECT_EQ(cwd, "Docs"); // kept as the disk spells it

    struct Case {
        const char* path;
        dos::Error error;
        const char* host; // below the temporary root; "" when the call gives none
        const char* full;
    };
    // A missing last part gives kFileNotFound but still a host path, which a file about to be
    // created needs. A missing folder before it, or a file used as one, gives kPathNotFound. Going
    // up from the root stays at the root. Full paths keep the caller's spelling, except for the
    // part taken from the current directory, which has the disk's.
    const Case cases[] = {
        {"C:\\Docs\\report.txt", dos::kOk, "c/Docs/report.txt", "C:\\Docs\\report.txt"},
        {"C:\\Docs\\Report.TXT", dos::kOk, "c/Docs/Report.TXT", "C:\\Docs\\Report.TXT"},
        // No exact spelling: the first match in byte order.
        {"C:\\DOCS\\REPORT.TXT", dos::kOk, "c/Docs/Report.TXT", "C:\\DOCS\\REPORT.TXT"},
        {"report.txt", dos::kOk, "c/Docs/report.txt", "C:\\Docs\\report.txt"},
        {"SUB\\..\\.\\Report.TXT", dos::kOk, "c/Docs/Report.TXT", "C:\\Docs\\Report.TXT"},
        {"..\\mixed.dat", dos::kOk, "c/Mixed.Dat", "C:\\mixed.dat"},
        {"\\..\\..\\NOEXT", dos::kOk, "c/noext", "C:\\NOEXT"},
        {"C:/docs/sub/", dos::kOk, "c/Docs/Sub", "C:\\docs\\sub"},
        {"c:", dos::kOk, "c/Docs", "C:\\Docs"},
        {"d:FILE.TXT", dos::kOk, "d/file.txt", "D:\\FILE.TXT"},
        {"C:\\Docs\\A New Long Name.text", dos::kFileNotFound, "c/Docs/A New Long Name.text",
         "C:\\Docs\\A New Long Name.text"},
        {"C:\\nodir\\x.txt", dos::kPathNotFound, "", "C:\\nodir\\x.txt"},
        {"C:\\noext\\x", dos::kPathNotFound, "", "C:\\noext\\x"},
        {"A:", dos::kInvalidDrive, "", ""},
        {"Q:\\x", dos::kInvalidDrive, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string hostPath, full;
        EXPECT_EQ(dos::hostPath(c.path, hostPath), c.error);
        // An empty expectation skips the comparison; it does not demand an empty result.
        if (*c.host) {
            EXPECT_EQ(hostPath, host(c.host));
        }
        // fullPath does not ask whether anything exists: even C:\nodir\x.txt has to give kOk, and
        // only an unmapped drive is an error.
        EXPECT_EQ(dos::fullPath(c.path, full), c.error == dos::kInvalidDrive ? c.error : dos::kOk);
        if (*c.full) {
            EXPECT_EQ(full, c.full);
        }
    }

    // The way back from host to DOS: the disk's spelling is kept, ".." is worked out, a drive's
    // own folder becomes its root, and a path under no mapped drive gives an empty string.
    EXPECT_EQ(dos::dosPathOf(host("c/Docs/Report.TXT")), "C:\\Docs\\Report.TXT");
    EXPECT_EQ(dos::dosPathOf(host("d")), "D:\\");
    EXPECT_EQ(dos::dosPathOf(host("c/Docs/../Mixed.Dat")), "C:\\Mixed.Dat");
    EXPECT_EQ(dos::dosPathOf("/usr/bin"), "");
}

TEST_F(DosTest, DefaultMapIsTheWholeHostAndKnowsTheProgram) {
    unsetenv("DOSHOST_DRIVES");
    dos::reloadConfiguration();
    // Drives are counted from A: as 0 here, so 2 is C:.
    EXPECT_EQ(dos::currentDrive(), 2);
    std::string cwd;
    // Zero means the current drive in this call, whereas in driveExists(0) below it means A:.
    ASSERT_EQ(dos::currentDirectory(0, cwd), dos::kOk);
    // currentDirectory leaves out the drive and the leading backslash, so both are put in front
    // before the comparison.
    EXPECT_EQ("C:\\" + cwd, dos::dosPathOf(fs::current_path().string()));
    std::string program = dos::programPath();
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(program.rfind("C:\\", 0), 0u) << program;
    EXPECT_NE(program.find("\\host_dos_test"), std::string::npos) << program;
    EXPECT_FALSE(dos::driveExists(0));
}

// Two drive numberings meet here. setCurrentDrive, currentDrive and driveRemovable count from A:
// as 0, so 5 is F:. freeSpace counts from A: as 1 and takes 0 for the current drive, so 3 is C:
// and 1 is the unmapped A:.
TEST_F(DosTest, DirectoriesAndDrives) {
    EXPECT_EQ(dos::makeDirectory("C:\\Work"), dos::kOk);
    // The existing folder is found in spite of the different case, so no second one appears beside
    // it on a case-sensitive host.
    EXPECT_EQ(dos::makeDirectory("C:\\WORK"), dos::kAccessDenied);
    EXPECT_EQ(dos::makeDirectory("C:\\none\\deeper"), dos::kPathNotFound);
    ASSERT_EQ(dos::changeDirectory("\\work"), dos::kOk);
    EXPECT_EQ(fs::current_path(), fs::path(host("c/Work"))); // children start here
    // The folder is empty, but it is still current. The same removal succeeds further down, once
    // ".." has left it.
    EXPECT_EQ(dos::removeDirectory("C:\\Work"), dos::kRemoveCurrentDirectory);
    EXPECT_EQ(dos::changeDirectory("C:\\Mixed.Dat"), dos::kPathNotFound);
    ASSERT_EQ(dos::changeDirectory(".."), dos::kOk);
    EXPECT_EQ(dos::removeDirectory("C:\\Docs"), dos::kAccessDenied); // not empty
    EXPECT_EQ(dos::removeDirectory("C:\\work"), dos::kOk);
    EXPECT_FALSE(fs::exists(host("c/Work")));

    EXPECT_EQ(dos::setCurrentDrive(5), dos::kOk);
    EXPECT_EQ(dos::currentDrive(), 5);
    EXPECT_EQ(dos::setCurrentDrive(0), dos::kInvalidDrive);
    EXPECT_TRUE(dos::driveRemovable(5));
    EXPECT_FALSE(dos::driveRemovable(2));

    uint64_t freeBytes = 0, total = 0;
    EXPECT_EQ(dos::freeSpace(0, freeBytes, total), dos::kOk); // default drive: F
    EXPECT_EQ(freeBytes, 12345u);
    EXPECT_EQ(dos::freeSpace(3, freeBytes, total), dos::kOk);
    // The product is 2147450880 bytes, just under 2 GB. Both figures have to stay within it
    // however large the host disk is.
    EXPECT_LE(freeBytes, 65535ull * 32768);
    EXPECT_LE(total, 65535ull * 32768);
    EXPECT_EQ(dos::freeSpace(1, freeBytes, total), dos::kInvalidDrive);
}

// Names DOS cannot hold are refused where a name is made, so that no file or folder appears
// that a batch line or a wildcard search would read as something else.
TEST_F(DosTest, NamesWithCharactersDosRefusesAreNeverMade) {
    dos::Handle h = 0;
    for (const char* name : {"A*B", "A?", "A|B", "A<B", "A>B", "A\"B", "A\tB"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("C:\\") + name;
        EXPECT_EQ(dos::makeDirectory(path), dos::kPathNotFound);
        EXPECT_EQ(dos::create(path, 0, h), dos::kPathNotFound);
        // Here the refused name stands in the place of a folder, not at the end of the path.
        EXPECT_EQ(dos::createNew(path + "\\X.TXT", 0, h), dos::kPathNotFound);
        EXPECT_EQ(dos::rename("C:\\Mixed.Dat", path), dos::kPathNotFound);
    }
    // The refused renames must have left their source where it was.
    EXPECT_TRUE(fs::exists(host("c/Mixed.Dat")));
    // The host folder is read directly, so a file made in spite of an error code would be noticed.
    // Each comparison adds 0 or 1.
    size_t made = 0;
    for (const auto& entry : fs::directory_iterator(host("c")))
        made += entry.path().filename().string().find_first_of("*?|<>\"\t") != std::string::npos;
    EXPECT_EQ(made, 0u);
    // Long names with spaces and other punctuation are still made as given.
    ASSERT_EQ(dos::create("C:\\Notes (old) & more; 2026.txt", 0, h), dos::kOk);
    EXPECT_EQ(dos::close(h), dos::kOk);
    EXPECT_TRUE(fs::exists(host("c/Notes (old) & more; 2026.txt")));
}

TEST_F(DosTest, DirectorySearchByMaskAndAttributes) {
    fs::create_directories(root / "c/Find/sub");
    fs::create_directories(root / "c/Find/ro");
    spit(root / "c/Find/alpha.txt", "12345");
    spit(root / "c/Find/Beta.TXT", "");
    spit(root / "c/Find/gamma.dat", "");
    spit(root / "c/Find/noext", "");
    spit(root / "c/Find/.hidden", "");
    // Missing write permission is what shows up as the read-only attribute, and the leading dot of
    // .hidden is what makes that file hidden.
    chmod(host("c/Find/ro").c_str(), 0555);
    chmod(host("c/Find/gamma.dat").c_str(), 0444);
    std::tm when{};
    when.tm_year = 2021 - 1900;
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 31;
    // Lets mktime work out whether summer time applies on that date, so the local time read back
    // is 13:45 in any time zone.
    when.tm_isdst = -1;
    // The first entry is the access time, left alone by UTIME_OMIT; only the modification time is
    // set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&when), 0}};
    utimensat(AT_FDCWD, host("c/Find/alpha.txt").c_str(), times, 0);

    // Gives each hit as name/attributes in decimal, in the order found. Archive is 32, directory
    // 16, hidden 2 and read-only 1, so gamma.dat/33 is a read-only file and ro/17 a read-only
    // folder. Any error ends the loop, so a failing findFirst gives an empty list.
    auto list = [](const char* mask, uint8_t attributes) {
        std::vector<std::string> names;
        dos::FindData data;
        for (dos::Error e = dos::findFirst(mask, attributes, data); e == dos::kOk; e = dos::findNext(data))
            names.push_back(data.name + "/" + std::to_string(data.attributes));
        return names;
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* mask;
        uint8_t attributes;
        V expected;
    };
    // The attributes widen a search and do not narrow it: asking for directories still returns
    // plain files. The order ignores case, which puts Beta between alpha and gamma. "." and ".."
    // appear in a subfolder but not in the root. A mask without an extension, such as "?eta", does
    // not match Beta.TXT, and "*." finds only names that have none.
    const Case cases[] = {
        {"C:\\Find\\*.*", 0, V{"alpha.txt/32", "Beta.TXT/32", "gamma.dat/33", "noext/32"}},
        {"C:\\find\\*.*", dos::kAttrDirectory,
         V{"./16", "../16", "alpha.txt/32", "Beta.TXT/32", "gamma.dat/33", "noext/32", "ro/17", "sub/16"}},
        {"C:\\Find\\*.*", dos::kAttrHidden,
         V{".hidden/34", "alpha.txt/32", "Beta.TXT/32", "gamma.dat/33", "noext/32"}},
        {"C:\\Find\\*.TXT", dos::kAttrDirectory, V{"alpha.txt/32", "Beta.TXT/32"}},
        {"C:\\Find\\?ETA.txt", 0, V{"Beta.TXT/32"}},
        {"C:\\Find\\?eta", 0, V{}},
        {"C:\\Find\\NOEXT.*", 0, V{"noext/32"}},
        {"C:\\Find\\*.", 0, V{"noext/32"}},
        {"C:\\*.*", dos::kAttrDirectory, V{"Docs/16", "Find/16", "Mixed.Dat/32", "noext/32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(list(c.mask, c.attributes), c.expected);
    }

    dos::FindData data;
    ASSERT_EQ(dos::findFirst("C:\\FIND\\ALPHA.TXT", 0, data), dos::kOk);
    EXPECT_EQ(data.size, 5u);
    // Years count from 1980, so 2021 is 41; with month 6 and day 15 the packed value is 20992 +
    // 192 + 15 = 21199.
    EXPECT_EQ(data.date, (41 << 9) | (6 << 5) | 15);
    // Seconds are stored in steps of two, so the 31 set above comes back as 15, meaning 30
    // seconds.
    EXPECT_EQ(data.time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(dos::findNext(data), dos::kNoMoreFiles);
    // A folder that exists but has no match gives kNoMoreFiles; only a missing folder gives
    // kPathNotFound.
    EXPECT_EQ(dos::findFirst("C:\\Find\\*.xyz", 0, data), dos::kNoMoreFiles);
    EXPECT_EQ(dos::findFirst("C:\\Nope\\*.*", 0, data), dos::kPathNotFound);

    uint8_t attributes = 0;
    EXPECT_EQ(dos::getAttributes("C:\\Find\\ro", attributes), dos::kOk);
    EXPECT_EQ(attributes, dos::kAttrDirectory | dos::kAttrReadOnly);
    EXPECT_EQ(dos::setAttributes("C:\\Find\\alpha.txt", dos::kAttrReadOnly), dos::kOk);
    EXPECT_EQ(dos::getAttributes("C:\\Find\\ALPHA.TXT", attributes), dos::kOk);
    // Archive is reported as well, although only read-only was set.
    EXPECT_EQ(attributes, dos::kAttrArchive | dos::kAttrReadOnly);
    // Under host rules the folder's permissions decide about a deletion, so the refusal has to
    // come from the file's own read-only attribute.
    EXPECT_EQ(dos::remove("C:\\Find\\alpha.txt"), dos::kAccessDenied); // read-only stays
    EXPECT_EQ(dos::setAttributes("C:\\Find\\alpha.txt", dos::kAttrArchive), dos::kOk);
    EXPECT_EQ(dos::remove("C:\\Find\\alpha.txt"), dos::kOk);
    EXPECT_EQ(dos::remove("C:\\Find\\alpha.txt"), dos::kFileNotFound);
}

TEST_F(DosTest, FilesThroughHandles) {
    dos::Handle h = -1, copy = -1;
    ASSERT_EQ(dos::create("C:\\Docs\\New.Bin", 0, h), dos::kOk);
    EXPECT_TRUE(fs::exists(host("c/Docs/New.Bin"))); // created as given
    size_t done = 0;
    ASSERT_EQ(dos::write(h, "0123456789", 10, done), dos::kOk);
    EXPECT_EQ(done, 10u);
    uint32_t position = 0, length = 0;
    ASSERT_EQ(dos::seek(h, 4, dos::kSeekSet, position), dos::kOk);
    ASSERT_EQ(dos::duplicate(h, copy), dos::kOk);
    char buffer[16] = {};
    ASSERT_EQ(dos::read(copy, buffer, 3, done), dos::kOk); // a duplicate shares the position
    EXPECT_EQ(std::string(buffer, done), "456");
    // A move by zero only reports the position: 4 from the seek plus the 3 bytes read through the
    // copy.
    ASSERT_EQ(dos::seek(h, 0, dos::kSeekCur, position), dos::kOk);
    EXPECT_EQ(position, 7u);
    ASSERT_EQ(dos::write(h, "", 0, done), dos::kOk); // writing nothing cuts the file here
    ASSERT_EQ(dos::fileLength(h, length), dos::kOk);
    EXPECT_EQ(length, 7u);
    // The packed values stand for 29 February 2024, 23:58:14: year 1980 + 44, and 7 steps of two
    // seconds.
    ASSERT_EQ(dos::setFileDateTime(h, (44 << 9) | (2 << 5) | 29, (23 << 11) | (58 << 5) | 7), dos::kOk);
    uint16_t date = 0, time = 0;
    ASSERT_EQ(dos::fileDateTime(copy, date, time), dos::kOk);
    EXPECT_EQ(date, (44 << 9) | (2 << 5) | 29);
    EXPECT_EQ(time, (23 << 11) | (58 << 5) | 7);
    // Taken before the closes, because F_GETFD on this number fails once the descriptor is really
    // closed. That shows that both handles share one descriptor and that the last close ends it.
    int fd = dos::hostDescriptor(h);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(dos::close(h), dos::kOk);
    EXPECT_EQ(dos::close(h), dos::kInvalidHandle);
    EXPECT_NE(fcntl(fd, F_GETFD), -1); // still open through the copy
    EXPECT_EQ(dos::close(copy), dos::kOk);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    ASSERT_EQ(dos::open("c:\\docs\\new.bin", dos::kRead, h), dos::kOk);
    EXPECT_EQ(dos::write(h, "x", 1, done), dos::kAccessDenied);
    EXPECT_EQ(dos::read(h, buffer, sizeof buffer, done), dos::kOk);
    EXPECT_EQ(std::string(buffer, done), "0123456");
    dos::close(h);

    struct Refusal {
        const char* what;
        dos::Error got, expected;
    };
    // The calls run in order while the table is built, before the loop compares anything. The two
    // slurp checks after the loop show that the refused calls left the files as they were.
    const Refusal refusals[] = {
        {"createNew over another spelling", dos::createNew("C:\\DOCS\\NEW.BIN", 0, h), dos::kFileExists},
        {"open a missing file", dos::open("C:\\Docs\\Gone.txt", dos::kRead, h), dos::kFileNotFound},
        {"open a missing folder", dos::open("C:\\Gone\\x.txt", dos::kRead, h), dos::kPathNotFound},
        {"open a directory", dos::open("C:\\Docs", dos::kRead, h), dos::kAccessDenied},
        {"bad access code", dos::open("C:\\Mixed.Dat", 0x03, h), dos::kInvalidAccess},
        {"rename onto a file", dos::rename("C:\\Mixed.Dat", "C:\\Docs\\new.bin"), dos::kAccessDenied},
        {"rename across drives", dos::rename("C:\\Mixed.Dat", "F:\\x"), dos::kNotSameDevice},
        {"unknown handle", dos::close(200), dos::kInvalidHandle},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(r.got, r.expected) << r.what;
    EXPECT_EQ(slurp(host("c/Mixed.Dat")), "mixed");
    EXPECT_EQ(slurp(host("c/Docs/New.Bin")), "0123456");

    // Ignoring case, the target name finds the source file itself. That must not count as renaming
    // onto an existing file, which the table above expects to be refused.
    EXPECT_EQ(dos::rename("C:\\Mixed.Dat", "C:\\MIXED.DAT"), dos::kOk); // a change of case
    EXPECT_TRUE(fs::exists(host("c/MIXED.DAT")));
    EXPECT_EQ(dos::rename("C:\\mixed.dat", "C:\\Docs\\Sub\\Moved.dat"), dos::kOk);
    EXPECT_EQ(slurp(host("c/Docs/Sub/Moved.dat")), "mixed");

    // Temporary files: fresh names in the folder given, returned as DOS paths.
    std::string first, second;
    dos::Handle t1 = -1, t2 = -1;
    // The folder is accepted with and without a trailing backslash. The name returned spells the
    // folder as the disk does, "Docs", although "docs" was given.
    ASSERT_EQ(dos::createTemp("C:\\docs\\", 0, t1, first), dos::kOk);
    ASSERT_EQ(dos::createTemp("C:\\Docs", 0, t2, second), dos::kOk);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("C:\\Docs\\", 0), 0u) << first;
    std::string hostFirst;
    // kOk shows that the file exists, since a missing one would give kFileNotFound.
    EXPECT_EQ(dos::hostPath(first, hostFirst), dos::kOk);
    dos::close(t1);
    dos::close(t2);
    EXPECT_EQ(dos::createTemp("C:\\NoSuchDir\\", 0, t1, first), dos::kPathNotFound);

    // A read-only new file keeps its handle writable.
    ASSERT_EQ(dos::createNew("C:\\Locked.txt", dos::kAttrReadOnly, h), dos::kOk);
    EXPECT_EQ(dos::write(h, "ok", 2, done), dos::kOk);
    dos::close(h);
    EXPECT_EQ(dos::open("C:\\Locked.txt", dos::kReadWrite, h), dos::kAccessDenied);

    // A descriptor from elsewhere becomes a handle.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The handle works on the very same descriptor, and closing the handle closes it. That is why
    // only the read end is closed by hand at the end.
    ASSERT_EQ(dos::adoptDescriptor(pipeEnds[1], h), dos::kOk);
    EXPECT_EQ(dos::hostDescriptor(h), pipeEnds[1]);
    EXPECT_EQ(dos::write(h, "via", 3, done), dos::kOk);
    dos::close(h);
    EXPECT_EQ(::read(pipeEnds[0], buffer, sizeof buffer), 3);
    ::close(pipeEnds[0]);
}

TEST_F(DosTest, SharingModesAcrossOpens) {
    const std::string file = "C:\\Docs\\report.txt";
    struct Case {
        uint8_t first, second;
        dos::Error expected;
    };
    using namespace dos;
    // The check runs both ways: each open's access must be allowed by the other's sharing mode. A
    // reader that denies writing keeps out a writer. A second open that denies reading is itself
    // refused, because the first one already reads. Two readers that both deny writing get along.
    const Case cases[] = {
        {kRead | kDenyWrite, kWrite | kDenyNone, kSharingViolation},
        {kRead | kDenyWrite, kRead | kDenyNone, kOk},
        {kRead | kDenyWrite, kRead | kDenyWrite, kOk},
        {kRead | kDenyAll, kRead | kDenyNone, kSharingViolation},
        {kReadWrite | kShareCompat, kRead | kDenyWrite, kSharingViolation},
        {kRead | kDenyNone, kRead | kDenyRead, kSharingViolation},
        {kRead | kDenyNone, kReadWrite | kDenyNone, kOk},
        {kWrite | kDenyNone, kReadWrite | kDenyNone, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << int(c.first) << ", second " << int(c.second));
        Handle a = -1, b = -1;
        ASSERT_EQ(open(file, c.first, a), kOk);
        EXPECT_EQ(open(file, c.second, b), c.expected);
        if (c.expected == kOk) close(b);
        close(a);
        ASSERT_EQ(open(file, c.second, b), kOk); // free again once the first is closed
        close(b);
    }

    // Creating over a protected file is refused before anything is cut.
    Handle guard = -1, other = -1;
    ASSERT_EQ(open(file, kRead | kDenyAll, guard), kOk);
    EXPECT_EQ(create(file, 0, other), kSharingViolation);
    EXPECT_EQ(slurp(host("c/Docs/report.txt")), "lower");
    close(guard);

    // Another process holding the file with deny-write.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        Handle held = -1;
        char byte = open(file, kRead | kDenyWrite, held) == kOk ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        // _exit skips the exit handlers and the buffered output that fork copied from the test
        // program.
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(open(file, kWrite, other), kSharingViolation);
    EXPECT_EQ(open(file, kRead | kDenyNone, other), kOk);
    close(other);
    (void)!::write(release[1], "x", 1);
    int status = 0;
    // The child never closes its handle, so its end alone has to free the file. Without this wait
    // the open below could come too early.
    waitpid(child, &status, 0);
    EXPECT_EQ(open(file, kWrite, other), kOk);
    close(other);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(DosTest, CriticalErrorsReachTheHandler) {
    dos::Handle h = -1;
    // Without a handler the call fails with its own code.
    EXPECT_EQ(dos::open("E:\\X.TXT", dos::kRead, h), dos::kNotReady);
    EXPECT_EQ(dos::create("D:\\new.txt", 0, h), dos::kWriteProtected);
    EXPECT_FALSE(fs::exists(host("d/new.txt")));

    dos::setCriticalHandler(scriptedHandler);
    // drivesAfterRetry is still empty, so the retry meets the same drive and the handler is asked
    // a second time. Once it has answered Fail, the code is kFailOnInt24 in place of the plain
    // kNotReady seen above.
    criticalAnswers = {dos::CriticalAnswer::Retry, dos::CriticalAnswer::Fail};
    dos::FindData data;
    EXPECT_EQ(dos::findFirst("E:\\*.*", 0, data), dos::kFailOnInt24);
    ASSERT_EQ(criticalCalls.size(), 2u); // retry asked again
    // The record counts drives from A: as 0, so 4 is E: and the 3 further down is D:.
    EXPECT_EQ(criticalCalls[0].drive, 4);
    EXPECT_EQ(criticalCalls[0].code, dos::kCritNotReady);
    EXPECT_FALSE(criticalCalls[0].writing);

    criticalCalls.clear();
    criticalAnswers = {dos::CriticalAnswer::Fail};
    EXPECT_EQ(dos::remove("D:\\file.txt"), dos::kFailOnInt24);
    ASSERT_EQ(criticalCalls.size(), 1u);
    EXPECT_EQ(criticalCalls[0].drive, 3);
    EXPECT_EQ(criticalCalls[0].code, dos::kCritWriteProtected);
    EXPECT_TRUE(criticalCalls[0].writing);
    EXPECT_TRUE(fs::exists(host("d/file.txt")));

    // Ignore cannot make up a handle: the open fails.
    criticalAnswers = {dos::CriticalAnswer::Ignore};
    EXPECT_EQ(dos::open("E:\\X.TXT", dos::kRead, h), dos::kFailOnInt24);

    // Retry after the disk went in: the same call now succeeds.
    spit(root / "e/X.TXT", "in the drive");
    criticalCalls.clear();
    criticalAnswers = {dos::CriticalAnswer::Retry};
    // The map without options for E: makes that drive ready; the handler installs it before it
    // returns Retry.
    drivesAfterRetry = driveMap("");
    ASSERT_EQ(dos::open("E:\\X.TXT", dos::kRead, h), dos::kOk);
    // A single record shows that the second attempt succeeded without asking again.
    EXPECT_EQ(criticalCalls.size(), 1u);
    dos::close(h);
}

// EXPECT_EXIT runs its statement in a process of its own, so the handler and the exit hook do not
// reach other cases. If open returned, the statement would run to its end without exiting, and the
// expectation would fail.
TEST_F(DosTest, CriticalAbortEndsTheProgramThroughItsExitHooks) {
    EXPECT_EXIT(
        {
            dos::setCriticalHandler([](const dos::CriticalError&) { return dos::CriticalAnswer::Abort; });
            std::atexit([] { std::fputs("exit hooks ran\n", stderr); });
            dos::Handle h = -1;
            dos::open("E:\\X.TXT", dos::kRead, h);
            std::fputs("went on\n", stderr);
        },
        testing::ExitedWithCode(3), "exit hooks ran");
}

TEST_F(DosTest, PrinterWritesToTheConfiguredDestination) {
    const std::string out = host("printed.out");
    setenv("DOSHOST_PRN", out.c_str(), 1);
    size_t done = 0;
    // A device name counts with a colon, with an extension and even behind a folder, so none of
    // these opens a disk file.
    for (const char* name : {"lpt1:", "Prn.txt", "C:\\Docs\\LPT3"}) {
        dos::Handle h = -1;
        ASSERT_EQ(dos::open(name, dos::kWrite, h), dos::kOk) << name;
        uint16_t info = 0;
        EXPECT_EQ(dos::ioctlGetInfo(h, info), dos::kOk);
        // Every turn starts from 0x80 again although the turn before set 0xA0, so the change must
        // not carry over to the next handle. A value with a bit in the high byte, 0x01A0, is
        // refused.
        EXPECT_EQ(info, 0x80);
        EXPECT_EQ(dos::ioctlSetInfo(h, 0x00A0), dos::kOk);
        EXPECT_EQ(dos::ioctlGetInfo(h, info), dos::kOk);
        EXPECT_EQ(info, 0xA0);
        EXPECT_EQ(dos::ioctlSetInfo(h, 0x01A0), dos::kInvalidData);
        bool ready = false;
        EXPECT_EQ(dos::ioctlOutputReady(h, ready), dos::kOk);
        EXPECT_TRUE(ready);
        EXPECT_EQ(dos::write(h, "\x1b*b", 3, done), dos::kOk);
        EXPECT_EQ(dos::close(h), dos::kOk);
    }
    // kStdprn is used without being opened here and goes to the same destination. The file then
    // holds the output of the three earlier handles followed by this one, so a new open must not
    // cut what is already there.
    EXPECT_EQ(dos::write(dos::kStdprn, "[4]", 3, done), dos::kOk);
    EXPECT_EQ(slurp(out), "\x1b*b\x1b*b\x1b*b[4]");
    EXPECT_NE(slurp(kTraceFile).find("printer open " + out + "\n"), std::string::npos);

    // A command reading the printer data.
    const std::string piped = host("piped.out");
    // A leading bar makes the rest a command that gets the printer data as its input. The inner
    // quotes keep the path in one piece for the shell.
    setenv("DOSHOST_PRN", ("|cat > '" + piped + "'").c_str(), 1);
    dos::Handle h = -1;
    ASSERT_EQ(dos::create("PRN", 0, h), dos::kOk);
    EXPECT_EQ(dos::write(h, "page", 4, done), dos::kOk);
    EXPECT_EQ(dos::close(h), dos::kOk); // waits for the command
    EXPECT_EQ(slurp(piped), "page");

    // A command that goes away: a failing write, not a dead program.
    setenv("DOSHOST_PRN", "|exit 0", 1);
    ASSERT_EQ(dos::open("PRN", dos::kWrite, h), dos::kOk);
    // One mebibyte is more than a pipe holds by default on Linux, so the write cannot finish in
    // the pipe's buffer even if the command has not ended yet.
    std::string big(1 << 20, 'x');
    EXPECT_EQ(dos::write(h, big.data(), big.size(), done), dos::kWriteFault);
    dos::close(h);
}

TEST_F(DosTest, PrinterWithoutDestinationIsNotReady) {
    setenv("DOSHOST_PRN", "", 1);
    dos::Handle h = -1;
    // Opening works without a destination; the lack of one shows only in the ready query and in
    // the write.
    ASSERT_EQ(dos::open("LPT2", dos::kWrite, h), dos::kOk);
    bool ready = true;
    EXPECT_EQ(dos::ioctlOutputReady(h, ready), dos::kOk);
    EXPECT_FALSE(ready);
    size_t done = 99;
    EXPECT_EQ(dos::write(h, "x", 1, done), dos::kNotReady);

    dos::setCriticalHandler(scriptedHandler);
    // One answer for each of the two writes below.
    criticalAnswers = {dos::CriticalAnswer::Ignore, dos::CriticalAnswer::Fail};
    // Ignore makes the write report success, yet `done` has to be 0 because nothing was printed.
    EXPECT_EQ(dos::write(h, "x", 1, done), dos::kOk);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(dos::write(h, "x", 1, done), dos::kFailOnInt24);
    ASSERT_EQ(criticalCalls.size(), 2u);
    // A negative drive marks an error on a device, which is then named in `device`.
    EXPECT_LT(criticalCalls[0].drive, 0);
    EXPECT_EQ(criticalCalls[0].device, "LPT2");
    EXPECT_EQ(criticalCalls[0].code, dos::kCritNotReady);
    EXPECT_TRUE(criticalCalls[0].writing);
    dos::close(h);
}

TEST_F(DosTest, HostPathArgumentsReachTheProgramAsDosPaths) {
    const std::string book = host("c/Docs/report.txt"), folder = host("c/Docs");
    const struct {
        std::string given, seen;
    } cases[] = {
        {book, "C:\\Docs\\report.txt"},
        {folder, "C:\\Docs"},
        {"/h", "/h"},                           // a switch
        {"/tmp", "/tmp"},                       // exists, but under no mapped drive here
        {host("c/missing.csv"), host("c/missing.csv")}, // names nothing: left for the program to report
        {"report.txt", "report.txt"},
    };
    // Entry 0 is the program name, which init skips; that is why case i is compared with argv[i +
    // 1].
    std::vector<std::string> storage{"program"};
    for (const auto& c : cases) storage.push_back(c.given);
    std::vector<char*> argv;
    // The pointers are taken only after `storage` is complete, because a push_back that
    // reallocates would move the strings away from under them.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    dos::init(static_cast<int>(storage.size()), argv.data());
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(argv[i + 1], cases[i].seen) << cases[i].given;
}

TEST(DosText, LinesEndAtLineFeedsAndTheTextAtItsEndOfFileMark) {
    using V = std::vector<std::string_view>;
    // A last line without a line feed still counts, but a final line feed adds no empty line. The
    // text stops at the 0x1A character, and the CR left in front of it is not part of "b".
    const struct {
        std::string_view text;
        V lines;
    } cases[] = {
        {"a\r\nb", V{"a", "b"}},
        {"a\n\nb\n", V{"a", "", "b"}},
        {"a\r\nb\r\x1A\r\nleft over\r\n", V{"a", "b"}},
        {"\x1A", V{}},
        {"", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::textLines(c.text), c.lines) << c.text;
}

TEST(DosCommandTail, SplitsAsTheCRuntimeDoes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* tail;
        V args;
    };
    // The raw strings show the tails as typed. In a"b"" c d the first quote opens a quoted part,
    // and the doubled one gives a literal quote and closes it, so the blank ends the argument:
    // ab". Blanks alone give no argument, while a pair of quotes gives one empty argument. A
    // carriage return ends the tail.
    const Case cases[] = {
        {R"("a b c" d e)", V{"a b c", "d", "e"}},
        {R"("ab\"c" "\\" d)", V{"ab\"c", "\\", "d"}},
        {R"(a\\\b d"e f"g h)", V{R"(a\\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", V{R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", V{R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", V{"ab\"", "c", "d"}},
        {" \t x\t ", V{"x"}},
        {R"("")", V{""}},
        {"", V{}},
        {" -b 12 1 203\r trailing", V{"-b", "12", "1", "203"}},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::splitCommandTail(c.tail), c.args) << c.tail;
}

TEST(DosCommandTail, ArgumentsJoinedIntoATailSplitBackAsTheyWere) {
    using V = std::vector<std::string>;
    // Chosen for the hard spots of quoting: an empty argument, a tab alone, quotes alone, and
    // backslashes at the end or before a quote. In a\\"b the two backslashes become 2 * 2 + 1 = 5
    // in front of the quote, and splitting turns them back into two and a literal quote.
    const V lists[] = {
        V{"-b", "12", "1", "203"},
        V{"C:\\My Faxes\\page 1.dcx", "say\"hi\"", ""},
        V{"trailing\\", "in side\\", R"(a\\"b)", "\t", "\"\""},
    };
    for (const V& args : lists) EXPECT_EQ(dos::splitCommandTail(dos::commandTailOf(args)), args);
    // Arguments without blanks or quotes have to stay bare.
    EXPECT_EQ(dos::commandTailOf(lists[0]), "-b 12 1 203");
}

TEST_F(DosTest, ExecRunsTheChildWithArgumentsAndEnvironment) {
    const std::string out = host("child.out");
    // The child writes its arguments, MPX and its working directory into this file and ends with
    // DOSCHILD_STATUS, so what crossed into the other process can be read back.
    dos::setEnv("DOSCHILD_OUT", out);
    dos::setEnv("DOSCHILD_STATUS", "7");
    dos::setEnv("MPX", "203");
    EXPECT_TRUE(dos::hasEnv("MPX"));
    EXPECT_EQ(dos::getEnv("MPX"), "203");
    const std::string path = dos::getEnv("PATH");
    // The child's folder goes in front, so DOSCHILD.EXE is found there as the host program
    // doschild. The old value is put back at the end, since later cases share the environment.
    dos::setEnv("PATH", std::string(DOSCHILD_DIR) + ":" + path);
    ASSERT_EQ(dos::changeDirectory("C:\\Docs"), dos::kOk);

    int status = -1;
    ASSERT_EQ(dos::exec("DOSCHILD.EXE", R"( -v "C:\My Faxes\page 1.dcx" say\"hi\" )", status), dos::kOk);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(slurp(out),
              "[-v]\n[C:\\My Faxes\\page 1.dcx]\n[say\"hi\"]\nMPX=203\ncwd=" + host("c/Docs") + "\n");
    // The trace line joins the arguments with blanks and adds no quotes, so the file name with a
    // blank in it looks like two arguments there.
    EXPECT_NE(slurp(kTraceFile).find("exec doschild -v C:\\My Faxes\\page 1.dcx say\"hi\"\n"),
              std::string::npos);

    // A name with a path goes through the drive map; the extension may be left out.
    mapDrives(driveMap() + ";T=" + DOSCHILD_DIR);
    dos::setEnv("DOSCHILD_STATUS", "0");
    for (const char* name : {"T:\\DOSCHILD.COM", "t:doschild", "T:\\DosChild"}) {
        // Reset before each call, so that a 0 afterwards can only have come from exec.
        status = -1;
        EXPECT_EQ(dos::exec(name, "", status), dos::kOk) << name;
        EXPECT_EQ(status, 0) << name;
    }
    EXPECT_EQ(dos::exec("NOSUCH.EXE", "", status), dos::kFileNotFound);
    EXPECT_EQ(dos::exec("T:\\nodir\\DOSCHILD.EXE", "", status), dos::kPathNotFound);

    dos::setEnv("MPX", "");
    EXPECT_FALSE(dos::hasEnv("MPX"));
    dos::setEnv("PATH", path);
}

TEST_F(DosTest, DosrunHandsEachShellArgumentOnWhole) {
    const std::string out = host("child.out");
    dos::setEnv("DOSCHILD_OUT", out);
    dos::setEnv("DOSCHILD_STATUS", "0");
    const std::string path = dos::getEnv("PATH");
    dos::setEnv("PATH", std::string(DOSCHILD_DIR) + ":" + path);
    // The shell removes its own quotes and hands over three arguments. The blank and the quotes
    // inside them have to survive being joined into a command tail and split again.
    const int rc = std::system((std::string("'") + DOSRUN + "' DOSCHILD 'two words' 'say\"hi\"' plain").c_str());
    dos::setEnv("PATH", path);
    EXPECT_EQ(rc, 0);
    const std::string expected = "[two words]\n[say\"hi\"]\n[plain]\n";
    // Only the beginning is compared, because the child writes its environment and directory lines
    // after the arguments.
    EXPECT_EQ(slurp(out).substr(0, expected.size()), expected);
}

// The break handler is a lambda without captures, so it needs a variable with static storage to
// count in.
int breaks = 0;

TEST_F(DosTest, ARemovableDriveTakesAnotherMediumAndAnEmptyOneIsNotReady) {
    fs::create_directories(root / "disk2");
    spit(root / "disk2/TWO.TXT", "2");
    // A bar separates the media of one drive: A: starts with folder f, and disk2 is the next one.
    mapDrives("C=" + host("c") + ";A=" + host("f") + "|" + host("disk2") + ",removable");
    uint8_t attributes = 0;
    EXPECT_EQ(dos::getAttributes("A:\\TWO.TXT", attributes), dos::kFileNotFound);
    ASSERT_EQ(dos::nextMedium(0), dos::kOk);
    EXPECT_EQ(dos::getAttributes("A:\\TWO.TXT", attributes), dos::kOk);
    ASSERT_EQ(dos::nextMedium(0), dos::kOk); // round to the first
    EXPECT_EQ(dos::getAttributes("A:\\TWO.TXT", attributes), dos::kFileNotFound);

    // Without a medium every call meets "not ready", through the critical-error handler.
    ASSERT_EQ(dos::changeMedium(0, ""), dos::kOk);
    // No handler is set yet, so the plain code comes back; with one that answers Fail, the next
    // call gives kFailOnInt24.
    EXPECT_EQ(dos::getAttributes("A:\\TWO.TXT", attributes), dos::kNotReady);
    dos::setCriticalHandler(scriptedHandler);
    criticalAnswers = {dos::CriticalAnswer::Fail};
    uint64_t freeBytes = 0, total = 0;
    // freeSpace counts A: as 1, while the record of the same error counts it as 0.
    EXPECT_EQ(dos::freeSpace(1, freeBytes, total), dos::kFailOnInt24);
    ASSERT_EQ(criticalCalls.size(), 1u);
    EXPECT_EQ(criticalCalls[0].drive, 0);
    EXPECT_EQ(criticalCalls[0].code, dos::kCritNotReady);
    ASSERT_EQ(dos::changeMedium(0, host("disk2")), dos::kOk);
    EXPECT_EQ(dos::getAttributes("A:\\TWO.TXT", attributes), dos::kOk);
    EXPECT_EQ(dos::changeMedium(2, host("disk2")), dos::kInvalidDrive) << "C: is not removable";
}

TEST_F(DosTest, BatchFilesRunTheirCommandsAndReportTheRest) {
    fs::copy_file(std::string(DOSCHILD_DIR) + "/doschild", root / "c/Docs/Sub/doschild");
    // Passed over: a program comes before a batch file of the same name.
    spit(root / "c/Docs/Sub/DOSCHILD.BAT", "@echo the batch file\r\n");
    const std::string out = host("child.out");
    spit(root / "c/RUN.BAT", "@echo off\r\nrem set up\r\nSET DOSCHILD_OUT=" + out +
                                 "\r\nset mpx=%1\r\nD:\r\nC:\r\nCD \\Docs\\Sub\r\n"
                                 "DOSCHILD one \"two words\" %MPX%\r\nGOTO end\r\nNOPE.EXE\r\necho done %%\r\n:end\r\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = -1;
    const dos::Error error = dos::exec("C:\\RUN.BAT", "77", status);
    // Both captures are ended before the first ASSERT, which would leave the function and keep the
    // output redirected.
    const std::string said = testing::internal::GetCapturedStdout();
    const std::string faults = testing::internal::GetCapturedStderr();
    ASSERT_EQ(error, dos::kOk);
    EXPECT_EQ(slurp(out), "[one]\n[two words]\n[77]\nMPX=77\ncwd=" + host("c/Docs/Sub") + "\n");
    EXPECT_EQ(said, "done %\r\n");
    EXPECT_EQ(faults, "RUN.BAT line 9: GOTO is not supported in batch files here\r\n"
                      "RUN.BAT line 10: bad command or file name: NOPE.EXE\r\n");
    EXPECT_EQ(status, 1) << "a batch with faults ends with status 1";
    EXPECT_EQ(dos::currentDrive(), 2);
    EXPECT_EQ(dos::exec("C:\\MISSING.BAT", "", status), dos::kFileNotFound);
}

TEST_F(DosTest, ABatchFileThatStartsItselfIsRefusedDeepDownInsteadOfOverflowing) {
    spit(root / "c/SELF.BAT", "@C:\\SELF.BAT\r\n");
    testing::internal::CaptureStderr();
    int status = -1;
    const dos::Error error = dos::exec("C:\\SELF.BAT", "", status);
    const std::string faults = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, dos::kOk);
    // One message is expected however many levels were open: only the deepest start is refused,
    // and the outermost exec still returns kOk with status 1.
    EXPECT_EQ(faults, "SELF.BAT line 1: not enough memory to start C:\\SELF.BAT\r\n");
    EXPECT_EQ(status, 1);
}

TEST(DosBreak, SigintReachesTheHandler) {
    dos::setBreakHandler([] {
        ++breaks;
        return true;
    });
    // The signal only leaves a note; the handler runs at the next pollBreak, in ordinary code.
    // raiseBreak calls it at once. Returning true lets the program go on.
    std::raise(SIGINT);
    EXPECT_EQ(breaks, 0); // only recorded in the signal
    dos::pollBreak();
    EXPECT_EQ(breaks, 1);
    dos::raiseBreak();
    EXPECT_EQ(breaks, 2);
    dos::setBreakHandler(nullptr);
}

TEST(DosBreak, DefaultOrRefusingHandlerEndsTheProgram) {
    // 130 is 128 plus 2, the number of SIGINT. Each statement runs in its own process, so the
    // refusing handler set below never reaches this one.
    EXPECT_EXIT(dos::raiseBreak(), testing::ExitedWithCode(130), "");
    EXPECT_EXIT(
        {
            dos::setBreakHandler([] { return false; });
            dos::raiseBreak();
        },
        testing::ExitedWithCode(130), "");
}

} // namespace
