// setup as a person runs it: headless, with the build's product disks as a removable A: and a
// temporary folder as the target drive, answering its steps from a key script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ui/resource.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Casd;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kDisks = SUITE_DISKS_DIR;

// A file that cannot be opened gives an empty string, not an error, so a test comparing two files
// has to make sure that there was something to compare.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Key-script pieces: the welcome, the kinds by their hot keys, the source drive as offered.
const std::string kWelcome = "{Enter}", kLocal = "l{Enter}", kShared = "s{Enter}", kSource = "{Enter}";
const std::string kDirectory = "{Enter}";
// Swaps the folder behind A: in the middle of a key script. It has to stand before the Enter that
// answers the request for disk 2.
const std::string kDiskTwo = "{medium A " + kDisks + "/disk2}";

// Each test gets its own temporary folder for the target drive and the screen dumps. run() plays a
// key script through setup, and each {snap NAME} in it leaves files that screen(NAME) and
// attributes(NAME) read back afterwards.
class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(target());
        const std::string program = dos::dosPathOf(Casd::binary("setup"));
        // Expected wordings are looked up in the resource file by table and index, so most checks
        // of a step do not spell out its text.
        ui::ResourceFile::open(nullptr, 0, 1000, 100, 109, &texts_, "TALVO.RSC", program);
    }
    void TearDown() override { texts_.release(); }

    fs::path target() const { return dir_.path() + "/c"; }
    // KORVANET is the folder setup offers, taken by kDirectory's plain Enter. Tests that type
    // another folder build their paths themselves.
    fs::path installed(const std::string& name) const { return target() / "KORVANET" / name; }
    std::string text(int table, int index) const { return texts_.text(table, index); }
    // The flags follow the path of C: directly, so ",free=500000" gives
    // "C=<dir>/c,free=500000;D=<dir>/d;A=...". SetUp makes no folder for D:, so a test that
    // installs there must create it first.
    std::string drives(const std::string& targetFlags = "") const {
        return "C=" + target().string() + targetFlags + ";D=" + dir_.path() + "/d;A=" + kDisks + "/disk1|" + kDisks +
               "/disk2,removable";
    }
    // setup from disk 1, as a person starts it from A:.
    RunResult run(const std::string& keys, const std::string& targetFlags = "", const std::string& args = "") {
        testsupport::RunOptions options;
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual", "DOSHOST_KEYS=" + keys,
                       "DOSHOST_DUMP=" + dir_.file("screen"), "DOSHOST_DRIVES=" + drives(targetFlags)};
        // The run starts in the folder that serves as C:, which is what a relative folder typed
        // into setup is resolved against.
        options.directory = target().string();
        std::vector<std::string> list;
        // Without this check a run with no switches would hand setup one empty argument.
        if (!args.empty()) list.push_back(args);
        return testsupport::runProgram(kDisks + "/disk1/SETUP.EXE", list, options);
    }
    std::string screen(const std::string& snap) const { return slurp(dir_.file("screen-" + snap + ".txt")); }
    std::string attributes(const std::string& snap) const { return slurp(dir_.file("screen-" + snap + ".attr")); }

    TempDir dir_;
    ui::ResourceFile texts_;
};

TEST_F(Setup, AFullLocalInstallationAcrossTwoDisksStartsTheFaxManager) {
    // Every pop-up option, IPX/SPX, disk 1 as it is, disk 2 swapped in when asked for.
    const RunResult r = run(kWelcome + kLocal + kSource + kDirectory + "{Space}{Down}{Space}{Down}{Space}{snap popup}" +
                            "{Enter}{Enter}{snap disk1}{Enter}{snap disk2}" + kDiskTwo + "{Enter}{snap done}{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(screen("popup"), "42.5")) << screen("popup");
    EXPECT_TRUE(contains(screen("disk1"), "disk 1 in drive A:")) << screen("disk1");
    EXPECT_TRUE(contains(screen("disk2"), "disk 2 in drive A:")) << screen("disk2");
    EXPECT_TRUE(contains(screen("done"), text(12, 1))) << screen("done");
    // FXDESK.EXE and FDK.RSC are compared with disk 1 and the other three with disk 2, so the test
    // also shows that copying went on after the swap.
    for (const char* name : {"FXDESK.EXE", "FDK.RSC", "PAGEVUE.EXE", "TXTBOOK.EXE", "BINBOOK.EXE"})
        EXPECT_EQ(slurp(installed(name)), slurp(kDisks + (contains(name, "FX") || contains(name, "FDK") ? "/disk1/" : "/disk2/") + name))
            << name;
    EXPECT_FALSE(fs::exists(installed("files.doc")));
    // With the three boxes ticked the program number is the sum of their single numbers, 2 + 1 + 4
    // = 7, and the memory shown above adds up likewise: 35.6 + 2.4 + 2.9 + 1.6 = 42.5.
    EXPECT_TRUE(contains(slurp(installed("POPUP.BAT")), "C:\\KORVANET\\POPUP7.COM\r\n"));
    EXPECT_TRUE(contains(slurp(installed("NDX.BAT")), "NDX.EXE /IPX\r\n"));
    EXPECT_FALSE(contains(slurp(installed("NDX.BAT")), "NETBIOS"));
    const std::string manager = slurp(installed("MANAGER.BAT"));
    EXPECT_TRUE(contains(manager, "C:\\KORVANET\\FXDESK.EXE /mpx=203\r\n")) << manager;

    // The installed batch file starts the installed fax manager, which shows the same main
    // screen as the build's own against the same manager.
    Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    // Both ways of starting the fax manager share the same drives, keys and virtual clock and
    // differ only in the dump name, so a difference between the screens comes from how the program
    // was started.
    auto fxdesk = [&](const std::string& program, const std::vector<std::string>& args, const std::string& dump) {
        testsupport::RunOptions options;
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual", "DOSHOST_KEYS={snap main}",
                       "DOSHOST_DUMP=" + dir_.file(dump),
                       "DOSHOST_DRIVES=" + drives() + ";E=" + SUITE_BIN_DIR,
                       "DOSHOST_TRACE=" + dir_.file(dump + ".trace")};
        options.directory = target().string();
        return casd.run(program, args, options);
    };
    const RunResult viaBatch = fxdesk(std::string(SUITE_BIN_DIR) + "/dosrun", {"C:\\KORVANET\\MANAGER.BAT"}, "batch");
    // The script ends after the snapshot without a key to leave the program; a run that ends this
    // way is expected to return 120, not 0.
    EXPECT_EQ(viaBatch.status, 120) << viaBatch.err << casd.log();
    EXPECT_TRUE(contains(slurp(dir_.file("batch.trace")), "exec FXDESK.EXE /mpx=203")) << slurp(dir_.file("batch.trace"));
    const RunResult direct = fxdesk("fxdesk", {"/mpx=203"}, "direct");
    EXPECT_EQ(direct.status, 120) << direct.err;
    const std::string shown = slurp(dir_.file("batch-main.txt"));
    // Two missing dumps would both read as empty and compare equal, so this check must go with the
    // comparison below.
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, slurp(dir_.file("direct-main.txt")));
    EXPECT_EQ(slurp(dir_.file("batch-main.attr")), slurp(dir_.file("direct-main.attr")));
}

TEST_F(Setup, ThePopupOptionsChooseTheProgramAndItsMemory) {
    struct Case {
        const char* keys; // on the three boxes C, S, H
        const char* memory;
        const char* program;
    };
    // Starting from 35.6 KB and POPUP0.COM, each row ticks one box at most: C adds 2.4 KB and
    // selects program 2, S adds 2.9 KB and selects 1, H adds 1.6 KB and selects 4.
    const Case cases[] = {
        {"", "35.6", "POPUP0.COM"},
        {"{Space}", "38.0", "POPUP2.COM"},
        {"{Down}{Space}", "38.5", "POPUP1.COM"},
        {"{Down}{Down}{Space}", "37.2", "POPUP4.COM"},
    };
    for (const Case& c : cases) {
        // Removes the previous case's files, so that an old POPUP.BAT cannot satisfy the check and
        // setup meets a fresh folder each time.
        fs::remove_all(target() / "KORVANET");
        const RunResult r = run(kWelcome + kLocal + kSource + kDirectory + c.keys + "{snap popup}{Enter}{Enter}" +
                                "{Enter}" + kDiskTwo + "{Enter}{Enter}{medium A " + kDisks + "/disk1}");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(screen("popup"), std::string(c.memory) + " KB")) << screen("popup");
        EXPECT_TRUE(contains(slurp(installed("POPUP.BAT")), c.program)) << c.program;
    }
}

TEST_F(Setup, NetBiosAsksForTheLoginNameOnlyInALocalInstallation) {
    // Local: the login name is asked for, and Esc there goes back to the network types.
    RunResult r = run(kWelcome + kLocal + kSource + kDirectory + "{Enter}n{Enter}{snap login}{Esc}{snap types}" +
                      "{Enter}ann{Enter}{snap asked}{Esc}{Esc}{Esc}{Esc}{Esc}{Esc}{Esc}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(screen("login"), text(11, 7))) << screen("login");
    EXPECT_TRUE(contains(screen("types"), text(11, 1))) << screen("types");
    EXPECT_TRUE(contains(screen("asked"), "disk 1 in drive A:")) << screen("asked");

    // Shared: straight on to the disks, and the network file holds NetBIOS.
    r = run(kWelcome + kShared + kSource + kDirectory + "n{Enter}{snap asked}{Enter}" + kDiskTwo +
            "{Enter}{snap done}{Enter}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(screen("asked"), "disk 1 in drive A:")) << screen("asked");
    EXPECT_TRUE(contains(screen("done"), text(12, 2))) << screen("done");
    // The length is given because the second byte is zero, and a string built from the literal
    // alone would stop before it.
    EXPECT_EQ(slurp(installed("NDXSETUP.DOC")), std::string("\x01\x00", 2));
    EXPECT_FALSE(fs::exists(installed("MANAGER.BAT")));
}

TEST_F(Setup, EscOnTheNetworkStepOfASharedInstallationGoesBackToTheFolder) {
    const RunResult r = run(kWelcome + kShared + kSource + kDirectory + "{snap network}{Esc}{snap back}");
    // Status 120 means that setup was still open when the keys ran out, so Esc went back a step
    // instead of ending the program.
    EXPECT_EQ(r.status, 120) << r.err;
    EXPECT_TRUE(contains(screen("network"), text(11, 1))) << screen("network");
    EXPECT_TRUE(contains(screen("back"), text(15, 0))) << screen("back");
}

TEST_F(Setup, LittleFreeSpaceAsksAndTooLittleRefuses) {
    // The Enter after kDirectory takes the offered network type. The space message then appears
    // where the request for disk 1 would otherwise come.
    const std::string keys = kWelcome + kShared + kSource + kDirectory + "{Enter}{snap space}{Esc}";
    RunResult r = run(keys, ",free=500000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(screen("space"), "500000 bytes free; 1000000")) << screen("space");
    r = run(keys, ",free=150000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(screen("space"), "too little free space")) << screen("space");
    EXPECT_FALSE(contains(screen("space"), "disk 1")) << "the copy does not start";
}

TEST_F(Setup, MissingFoldersOfTheProductDirectoryAreMade) {
    fs::create_directories(dir_.path() + "/d");
    // Eleven backspaces clear the offered C:\KORVANET, which is 3 + 8 characters long; a longer
    // default would leave its beginning in front of the typed folder.
    const std::string erase = "{End}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}";
    const RunResult r =
        run(kWelcome + kShared + kSource + erase + "d:\\fax\\korvanet{Enter}{Enter}{snap disk}{Esc}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(screen("disk"), "disk 1 in drive A:")) << screen("disk");
    EXPECT_TRUE(fs::is_directory(dir_.path() + "/d/FAX/KORVANET"));
    // Setup was left at the request for disk 1, so the network file must be written before any
    // copying. Its first byte is 0 for the offered network type, against 1 for NetBIOS.
    EXPECT_EQ(slurp(dir_.path() + "/d/FAX/KORVANET/NDXSETUP.DOC"), std::string("\x00\x00", 2));
}

TEST_F(Setup, AFolderTypedRelativeOrWithAClosingBackslashGetsItsBatchFiles) {
    // The current folder of the run is the root of C:.
    const std::string erase = "{End}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}";
    // Both spellings must lead to the same C:\FAX\SUB: the relative one gains the drive and root,
    // and the closing backslash must not be doubled in the batch file.
    for (const std::string folder : {"fax\\sub\\", "C:\\FAX\\SUB\\"}) {
        // Clears the first spelling's result, which would otherwise let the second one pass
        // without installing anything.
        fs::remove_all(target() / "FAX");
        const RunResult r = run(kWelcome + kLocal + kSource + erase + folder + "{Enter}{Enter}{Enter}{Enter}" +
                                kDiskTwo + "{Enter}{Enter}{snap end}");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string manager = slurp(target() / "FAX" / "SUB" / "MANAGER.BAT");
        EXPECT_TRUE(contains(manager, "\r\nC:\\FAX\\SUB\\FXDESK.EXE /mpx=203\r\n")) << folder << screen("end");
        EXPECT_TRUE(fs::exists(target() / "FAX" / "SUB" / "TXTBOOK.EXE")) << folder;
    }
}

TEST_F(Setup, BlackAndWhiteChangesTheDialogColours) {
    run("{snap colour}{Esc}");
    const std::string colour = attributes("colour");
    run("{snap bw}{Esc}", "", "/BW");
    const std::string bw = attributes("bw");
    // Row 8 runs through the welcome window: dialog 1F in colour, 7F in black and white; the
    // desktop stays 1F in both.
    auto row = [](const std::string& attr, int n) {
        std::istringstream lines(attr);
        std::string line;
        // Rows count from 0, so reading n + 1 lines leaves row n in the string.
        for (int i = 0; i <= n; ++i) std::getline(lines, line);
        return line;
    };
    // A cell takes two hex digits, so character 30 is column 15 and eight characters cover four
    // cells inside the window.
    EXPECT_EQ(row(colour, 8).substr(30, 8), "1F1F1F1F") << row(colour, 8);
    EXPECT_EQ(row(bw, 8).substr(30, 8), "7F7F7F7F") << row(bw, 8);
    // Columns 0 to 3 lie left of the window, on the desktop, which /BW must leave alone.
    EXPECT_EQ(row(bw, 8).substr(0, 8), "1F1F1F1F") << row(bw, 8);
}

} // namespace
