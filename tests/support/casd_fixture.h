// End-to-end test support: a real casd on a fresh temporary spool, and a way to run the suite's
// programs against it with their input and environment, capturing what they print.
//
//   testsupport::Casd casd;                       // started, ready to answer
//   ASSERT_TRUE(casd.running()) << casd.error();
//   ASSERT_TRUE(casd.addUser("alice"));           // a CAS user that is no administrator
//   auto r = casd.run("txtbook", {"people.apb"}, {.input = "U\n", .user = "alice"});
//   EXPECT_EQ(r.status, 0) << r.err;
//   auto shown = casd.casctl({"--json", "phonebook", "show", "Smith"}, {.user = "alice"});
//
// casd runs with --foreground --test-identities --clock virtual in a folder of its own, with its
// own DOSHOST_CAS_DIR, so any multiplex number is free there; the default is CBh (203), the one
// the import tools always use. On the virtual clock the fax boards move only when a test moves
// the clock: a task submitted to 555-0102 (board 2's own number) is dialled at once, and after
// casd.casctl({"clock", "advance", "600"}) it is in the log and its fax in the receive queue. The OS user
// running the test is casd's first administrator; a program run without `user` acts as that user. casd is
// stopped when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1; // exit status; 128 + N when killed by signal N; -1 when it could not start
    std::string out, err;
    bool timedOut = false;
};

struct RunOptions {
    std::string input;            // standard input (closed after it is written)
    std::string user;             // DOSHOST_CAS_USER; empty: the OS user, the first administrator
    std::vector<std::string> env; // further NAME=VALUE settings
    std::string directory;        // working directory; empty: the test's own
    int timeoutSeconds = 120;     // then the program is killed
};

class Casd {
public:
    struct Options {
        uint8_t multiplex = 0xCB;
        int boards = 2;
        bool standalone = false;
        bool testIdentities = true;
        std::string clock = "virtual";
        std::vector<std::string> extraArgs;
    };

    Casd();
    explicit Casd(Options options);
    ~Casd();
    Casd(const Casd&) = delete;
    Casd& operator=(const Casd&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    const std::string& root() const { return root_; }   // the fixture's temporary folder
    const std::string& spool() const { return spool_; } // casd's spool
    const std::string& socketDirectory() const { return socketDir_; }
    uint8_t multiplex() const { return options_.multiplex; }
    pid_t pid() const { return pid_; }
    std::string log() const; // what casd wrote to standard error

    // DOSHOST_CAS_DIR, MPX and, when `user` is given, DOSHOST_CAS_USER, as NAME=VALUE.
    std::vector<std::string> environment(const std::string& user = "") const;
    // Sets the same in this process, for tests that call cas::int2f themselves (and drops the
    // process's cached connections so the next call connects afresh).
    void useInThisProcess(const std::string& user = "") const;

    // Runs `program` (a name found in the build's bin folder, or a path) with `args`.
    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  const RunOptions& options = {}) const;
    RunResult casctl(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // Creates a CAS user (from the template user) through casctl, as the first administrator.
    bool addUser(const std::string& name, bool administrator = false) const;

    bool start();   // done by the constructor; again after stop() or kill()
    bool stop();    // SIGTERM and wait; true when casd ended by itself
    void kill();    // SIGKILL and wait
    bool restart(); // stop, then start on the same spool

    static std::string binary(const std::string& name); // <build>/bin/name
    static std::string osUser();                        // the login name running the tests

private:
    bool waitReady();
    int waitExit(int timeoutMs); // exit status, or -1 when still running

    Options options_;
    std::string root_, spool_, socketDir_, logFile_, error_;
    pid_t pid_ = -1;
};

// A fresh temporary folder, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `contents` to `name` inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// Runs any program with the current environment plus `options.env` (no casd needed).
RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Looks again until `done()` holds or `seconds` have passed; whether it held. For what another
// process does in its own time (casd seeing a connection end, a program's screen), which a
// loaded machine can make take long.
template <class Done> bool eventually(Done done, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace testsupport
