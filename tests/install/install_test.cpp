// An install into a fresh prefix: every program built is there with its resource files, the
// window module where the programs load it from, and a man page per program that man renders
// without a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/casd_fixture.h"

namespace {

namespace fs = std::filesystem;

// The two tests use this list with different strictness: the first skips a program that the build
// did not produce, while the man page test wants a page for each name, built or not.
const char* const kPrograms[] = {"fxdesk", "pagevue", "txtbook", "binbook", "setup", "casd", "casctl", "dosrun"};

class Install : public testing::Test {
protected:
    // The install runs once and both tests only read its result. An assertion is left to SetUp, so
    // the status and output are kept in installed_ until then.
    static void SetUpTestSuite() {
        prefix_ = new testsupport::TempDir;
        installed_ = testsupport::runProgram(
            "/bin/sh", {"-c", "cmake --install '" SUITE_BUILD_DIR "' --prefix '" + prefix_->path() + "'"});
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so a failed install shows its own
    // output instead of a string of missing files.
    void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }
    static fs::path prefix() { return prefix_->path(); }

    static testsupport::TempDir* prefix_;
    static testsupport::RunResult installed_;
};
testsupport::TempDir* Install::prefix_ = nullptr;
testsupport::RunResult Install::installed_;

TEST_F(Install, ProgramsWithTheirResourcesAndTheWindowModule) {
    const fs::path built = SUITE_BIN_DIR;
    for (const char* program : kPrograms)
        if (fs::exists(built / program)) {
            EXPECT_TRUE(fs::exists(prefix() / "bin" / program)) << program;
        }
    // casd starts its renderer child from beside itself.
    if (fs::exists(built / "casd-render")) {
        EXPECT_TRUE(fs::exists(prefix() / "bin/casd-render"));
    }
    for (const char* resource : {"FDK.RSC", "TALVO.RSC"})
        EXPECT_TRUE(fs::exists(prefix() / "bin" / resource)) << resource;
    // The module is optional in a build, but once built it must keep the same relative path under
    // the prefix.
    if (fs::exists(fs::path(SUITE_BUILD_DIR) / "lib/faxsuite/doshost-window.so")) {
        EXPECT_TRUE(fs::exists(prefix() / "lib/faxsuite/doshost-window.so"));
    }

    // An installed program runs from its prefix alone.
    auto r = testsupport::runProgram((prefix() / "bin/txtbook").string(), {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Usage:\n\tTXTBOOK"), std::string::npos) << r.out;
}

TEST_F(Install, EveryProgramHasAManPageThatRendersWithoutWarnings) {
    for (const char* program : kPrograms) {
        const fs::path page = prefix() / "share/man/man1" / (std::string(program) + ".1");
        ASSERT_TRUE(fs::exists(page)) << page;
        testsupport::RunOptions options;
        // A fixed width, a plain pager and a set locale keep the rendered text independent of the
        // terminal the tests run in.
        options.env = {"MANWIDTH=80", "MANPAGER=cat", "LC_ALL=C.UTF-8"};
        auto r = testsupport::runProgram("/usr/bin/man", {"--warnings", "-l", page.string()}, options);
        EXPECT_EQ(r.status, 0) << program << r.err;
        // man can report warnings on stderr and still exit with 0, so the status alone would not
        // show them.
        EXPECT_EQ(r.err, "") << program;
        // The newlines on both sides accept a heading only when it stands alone at the left
        // margin, not the same word in running text.
        for (const char* section : {"NAME", "SYNOPSIS", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos)
                << program << " " << section;
    }
}

} // namespace
