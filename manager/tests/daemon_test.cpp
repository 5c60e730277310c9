// casd as a daemon: detaching, pid file and log, one manager per multiplex and per spool, and a
// clean stop on SIGTERM.
#include "tests/support/casd_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using testsupport::Casd;
using testsupport::RunOptions;
using testsupport::runProgram;
using testsupport::TempDir;

// Follows symbolic links, and any failure of stat, a refused path as well as an absent one, reads
// as not there.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Waits for a process that is not our child to end.
bool waitGone(pid_t pid) {
    // The daemon has detached, so waitpid cannot wait for it. A pidfd becomes readable when its
    // process ends, whoever the parent is.
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    // No descriptor usually means the process has already ended. Signal 0 sends nothing and only
    // asks whether the pid still exists.
    if (fd < 0) return ::kill(pid, 0) != 0;
    pollfd p{fd, POLLIN, 0};
    // Gives up after 20 seconds. A timeout returns 0 and an error -1, so only a real end counts as
    // gone.
    int n = ::poll(&p, 1, 20000);
    ::close(fd);
    return n == 1;
}

TEST(Daemon, DetachesRefusesASecondManagerAndStopsOnSigterm) {
    TempDir dir;
    RunOptions env;
    env.env = {"DOSHOST_CAS_DIR=" + dir.file("sock"), "DOSHOST_CAS_USER", "MPX=203"};
    const std::string spool = dir.file("spool");
    // No --mpx is given here: the 203 in the socket name and the messages below comes from MPX in
    // the environment.
    auto started = runProgram(Casd::binary("casd"), {"--spool", spool}, env);
    ASSERT_EQ(started.status, 0) << started.err;

    std::ifstream pidFile(spool + "/casd.pid");
    // Stays 0 if the file is missing or holds no number. The check must come before any kill,
    // because kill(0, SIGTERM) would signal the test's own process group. The file is read without
    // waiting, so it must be written by the time the starting command returns.
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_TRUE(exists(dir.file("sock/cas-203.sock")));
    auto status = runProgram(Casd::binary("casctl"), {"status"}, env);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("multiplex 203: on"), std::string::npos) << status.out;

    // A spool of its own leaves the multiplex as the only thing that can clash.
    auto sameMpx = runProgram(Casd::binary("casd"), {"--spool", dir.file("other")}, env);
    EXPECT_EQ(sameMpx.status, 1);
    EXPECT_NE(
        sameMpx.err.find("multiplex 203 is already served by another manager (pid " + std::to_string(pid)),
        std::string::npos)
        << sameMpx.err;
    // The reverse case: multiplex 200 is free, so the refusal must come from the spool.
    auto sameSpool = runProgram(Casd::binary("casd"), {"--spool", spool, "--mpx", "200"}, env);
    EXPECT_EQ(sameSpool.status, 1);
    EXPECT_NE(sameSpool.err.find("is in use by another manager"), std::string::npos) << sameSpool.err;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The socket, the pid file and the last log line are settled only once the process has ended,
    // so looking earlier would be a race.
    ASSERT_TRUE(waitGone(pid));
    EXPECT_FALSE(exists(dir.file("sock/cas-203.sock")));
    EXPECT_FALSE(exists(spool + "/casd.pid"));
    std::ifstream log(spool + "/casd.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("serving multiplex 203"), std::string::npos) << text;
    EXPECT_NE(text.find("stopped"), std::string::npos) << text;
}

TEST(Daemon, AFontThatCannotLoadAndASpoolThatIsAFileAreRefusedAtStartOnce) {
    TempDir dir;
    RunOptions env;
    env.env = {"DOSHOST_CAS_DIR=" + dir.file("sock"), "DOSHOST_CAS_USER", "MPX=203"};
    const std::string file = dir.write("plain", "not a folder\n");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--spool", dir.file("spool"), "--font", dir.file("missing.ttf")}, "cannot load the font " + dir.file("missing.ttf")},
        {{"--spool", dir.file("spool"), "--font", file}, "cannot load the font " + file},
        {{"--spool", file}, "the spool " + file + " is not a folder"},
        {{"--spool", file, "--foreground"}, "the spool " + file + " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto started = runProgram(Casd::binary("casd"), c.args, env);
        EXPECT_EQ(started.status, 1);
        // The message must appear exactly once. If it is absent, at is npos and at + 1 wraps to 0,
        // so the second search also finds nothing and only the first expectation fails.
        const size_t at = started.err.find(c.message);
        EXPECT_NE(at, std::string::npos) << started.err;
        EXPECT_EQ(started.err.find(c.message, at + 1), std::string::npos) << started.err;
        EXPECT_FALSE(exists(dir.file("sock/cas-203.sock")));
    }
}

TEST(Daemon, OptionsAreCheckedAndTestIdentitiesAreMarkedForTests) {
    auto help = runProgram(Casd::binary("casd"), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--test-identities    FOR TESTS ONLY"), std::string::npos) << help.out;
    // Wrong usage exits with 2, unlike the status 1 of a start that is refused for its spool, font
    // or multiplex.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"--spool"},
                                               {"--spool", "/tmp/x", "--mpx", "256"},
                                               {"--spool", "/tmp/x", "--boards", "17"},
                                               {"--spool", "/tmp/x", "--clock", "fast"},
                                               {"--spool", "/tmp/x", "--bogus"}}) {
        // back() on an empty list is undefined, hence the test for the case without arguments.
        EXPECT_EQ(runProgram(Casd::binary("casd"), args).status, 2) << (args.empty() ? "" : args.back());
    }
}

} // namespace
