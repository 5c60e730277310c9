// FXDESK.CFG: where it is looked for, the file sizes that read, replace or half-fill the record,
// and SaveConfig writing the display name through the manager.
#include "fxdesk/core/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/cas/calls.h"
#include "common/ui/screen.h"
#include "common/ui/tests/fixture.h"
#include "fxdesk/core/settings.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace {

namespace fs = std::filesystem;
using fxdesk::FxdeskConfig;
using fxdesk::session;

// The record as the file holds it. Comparing all bytes also catches a change in a field that a
// test does not name.
std::string bytesOf(const FxdeskConfig& c) {
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before the next line reads it.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Differs from the defaults in the printer device, the printer type and the three flags, so a test
// can tell which of the two was loaded.
FxdeskConfig sample() {
    FxdeskConfig c{};
    cas::setField(c.printerDevice, "LPT2");
    cas::setField(c.logoPath, "C:\\FAX\\LOGO.PCX");
    cas::setField(c.defaultDirectory, "C:\\OUTBOX");
    c.printerType = 3;
    c.resolution = 1, c.wideText = 1, c.cover = 1;
    return c;
}

// Gives each test a fresh session whose CAS directory is a temporary folder, and names the two
// places ReadConfig looks in: path_ in that folder and besideProgram_ in the test program's.
class Config : public uitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        setenv("DOSHOST_CAS_DIR", dir_.path().c_str(), 1); // no manager unless a test starts one
        cas::disconnectAll();
        session = fxdesk::Session{};
        screen_ = std::make_unique<ui::Screen>();
        session.screen = screen_.get();
        // The process number keeps apart test runs that share the program's folder. The remainder
        // has at most five digits, so the name stays within eight characters before the dot:
        // 123456 gives fxd23456.cfg.
        session.configName = "fxd" + std::to_string(::getpid() % 100000) + ".cfg";
        session.casDirectory = dos::dosPathOf(dir_.path()) + "\\";
        path_ = dir_.file(session.configName);
        besideProgram_ = std::string(SUITE_TEST_BIN_DIR) + "/" + session.configName;
    }
    void TearDown() override {
        // This copy lies outside dir_, where a later ReadConfig with the same name would still
        // find it.
        fs::remove(besideProgram_);
        session.screen = nullptr;
    }
    testsupport::TempDir dir_;
    std::unique_ptr<ui::Screen> screen_;
    std::string path_, besideProgram_;
};

TEST_F(Config, AMissingFileGivesTheDefaultsAndWritesNothing) {
    session.logoPath = "C:\\CAS\\LOGO.PCX";
    ASSERT_TRUE(fxdesk::ReadConfig());
    EXPECT_EQ(bytesOf(session.config), bytesOf(fxdesk::DefaultConfig("C:\\CAS\\LOGO.PCX")));
    EXPECT_EQ(cas::fieldText(session.config.printerDevice), "PRN");
    EXPECT_EQ(session.config.printerType.get(), 1);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(session.logoPath, "C:\\CAS\\LOGO.PCX");

    // Without a logo from the manager the defaults say NONE instead of leaving the field empty.
    session.logoPath.clear();
    ASSERT_TRUE(fxdesk::ReadConfig());
    EXPECT_EQ(cas::fieldText(session.config.logoPath), "NONE");
}

TEST_F(Config, AWholeRecordIsReadByteForByte) {
    spit(path_, bytesOf(sample()));
    ASSERT_TRUE(fxdesk::ReadConfig());
    EXPECT_EQ(bytesOf(session.config), bytesOf(sample()));
    EXPECT_EQ(session.logoPath, "C:\\FAX\\LOGO.PCX");
    EXPECT_EQ(session.workingDirectory, "C:\\OUTBOX");
    // Each flag is 1 in the sample, so a sum of 3 means that all three reached the session.
    EXPECT_EQ(session.resolution + session.wideText + session.cover, 3);
}

TEST_F(Config, AnOverLongFileIsReplacedByTheDefaults) {
    spit(path_, bytesOf(sample()) + "x");
    ASSERT_TRUE(fxdesk::ReadConfig());
    const FxdeskConfig defaults = fxdesk::DefaultConfig("");
    EXPECT_EQ(bytesOf(session.config), bytesOf(defaults));
    EXPECT_EQ(slurp(path_), bytesOf(defaults));
    EXPECT_EQ(session.resolution + session.wideText + session.cover, 0);
    // Nothing is left behind under a temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(Config, AShortFileChangesOnlyTheBytesItHolds) {
    // The length is given because the string would otherwise end at its first zero byte: LPT1 and
    // six zeros make 10.
    spit(path_, std::string("LPT1\0\0\0\0\0\0", 10));
    // At start-up the record is all zero: printer type 0, which must not index past the list.
    ASSERT_TRUE(fxdesk::ReadConfig());
    EXPECT_EQ(cas::fieldText(session.config.printerDevice), "LPT1");
    EXPECT_EQ(session.config.printerType.get(), 0);
    EXPECT_EQ(fxdesk::printerTypeIndex(session.config), 1);

    // Now the same file is read over a filled record. Only the first 10 bytes may change, so a
    // short file is laid over what is there and the rest is not reset to defaults.
    session.config = sample();
    ASSERT_TRUE(fxdesk::ReadConfig());
    FxdeskConfig expected = sample();
    std::memcpy(static_cast<void*>(&expected), "LPT1\0\0\0\0\0\0", 10);
    EXPECT_EQ(bytesOf(session.config), bytesOf(expected));
}

TEST_F(Config, TheCasDirectoryComesBeforeTheProgramsFolder) {
    FxdeskConfig beside = sample();
    // The device name is the only difference between the two copies and tells which one was read.
    cas::setField(beside.printerDevice, "BESIDE");
    spit(besideProgram_, bytesOf(beside));
    spit(path_, bytesOf(sample()));
    ASSERT_TRUE(fxdesk::ReadConfig());
    EXPECT_EQ(cas::fieldText(session.config.printerDevice), "LPT2");

    fs::remove(path_);
    ASSERT_TRUE(fxdesk::ReadConfig());
    EXPECT_EQ(cas::fieldText(session.config.printerDevice), "BESIDE");
}

TEST_F(Config, APathLongerThanItsFieldIsRefused) {
    // The name alone has 75 + 4 = 79 characters, so with the directory in front it is over the
    // limit. The calls below pin that limit down: 3 + 76 = 79 passes, 3 + 77 = 80 does not.
    session.configName = std::string(75, 'n') + ".cfg";
    EXPECT_FALSE(fxdesk::ReadConfig());
    std::string path;
    EXPECT_TRUE(fxdesk::ComposePath("C:\\", std::string(76, 'a'), path));
    EXPECT_FALSE(fxdesk::ComposePath("C:\\", std::string(77, 'a'), path));
}

// Without a manager the display name cannot be stored: that notice is confirmed with the last
// Enter, and the file is written all the same.
TEST_F(Config, TheSettingsDialogChoosesPrinterAndDevice) {
    struct Case {
        const char* keys;
        uint16_t typeBefore;
        uint16_t typeAfter;
        const char* device;
        bool written;
    };
    const Case cases[] = {
        {"{Down}{Down}{Tab}LPT2{Enter}{Enter}", 1, 3, "LPT2", true},
        {"{Up}{Enter}{Enter}", 1, 8, "PRN", true}, // the choice wraps
        {"{Enter}{Enter}", 0, 1, "PRN", true},     // a type out of the list reads as the first
        {"{Down}{Tab}LPT3{Esc}", 1, 1, "PRN", false},
    };
    for (const Case& c : cases) {
        // Each case starts without a file and from the defaults, so a file found afterwards was
        // written by this case, and PRN stands unless the keys save another device.
        fs::remove(path_);
        session.config = fxdesk::DefaultConfig("");
        session.config.printerType = c.typeBefore;
        script(c.keys);
        // Esc gives 512 as well, so only the record and the file tell saving from leaving.
        EXPECT_EQ(fxdesk::SettingsDialog(), 512);
        EXPECT_EQ(session.config.printerType.get(), c.typeAfter) << c.keys;
        EXPECT_EQ(cas::fieldText(session.config.printerDevice), c.device) << c.keys;
        EXPECT_EQ(fs::exists(path_), c.written) << c.keys;
        if (c.written) {
            EXPECT_EQ(slurp(path_), bytesOf(session.config));
        }
    }
}

TEST_F(Config, SaveConfigStoresTheDisplayNameAndWritesTheRecord) {
    testsupport::Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    ASSERT_TRUE(casd.addUser("ann"));
    casd.useInThisProcess("ann");
    cas::processConnection().setMultiplex(casd.multiplex());
    uint16_t rights = 0;
    ASSERT_EQ(cas::CasLoginInfo(session.loginUser, rights), 0);

    // The display name is no part of the record: the file must equal the sample byte for byte, and
    // the name must turn up in the manager's user list.
    session.displayName = "Ann Example";
    session.config = sample();
    fxdesk::SaveConfig();
    EXPECT_EQ(slurp(path_), bytesOf(sample()));
    const auto users = casd.casctl({"--json", "users", "list"});
    EXPECT_NE(users.out.find("\"name\":\"ann\",\"display\":\"Ann Example\""), std::string::npos)
        << users.out << users.err;
    // casd is local to the test, so the connection is dropped before it is destroyed.
    cas::disconnectAll();
}

} // namespace
