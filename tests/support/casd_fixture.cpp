/*
 * Launches child programs with fork and execve, captures their output, and keeps a casd process
 * alive on a private folder under /tmp. Casd's constructor fixes the spool, socket and log paths
 * once, then start() forks casd and waitReady() probes its socket until it answers, so later
 * restarts reuse the same spool. Casd::run adds the settings that lead a program to this casd and
 * hands over to runProgram, which feeds input and drains both outputs in one poll loop. Casd's
 * state hangs on pid_: positive while a child has yet to be reaped, -1 otherwise. Both kinds of
 * child are reaped through waitFor.
 */
#include "tests/support/casd_fixture.h"

#include "common/cas/install_words.h"
#include "host/cas/transport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp overwrites the X's in place, so it gets a writable, null-terminated copy. An empty
// result means the folder could not be created.
std::string makeTempDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

void removeTree(const std::string& path) {
    // An empty path, left by a failed makeTempDir, stops here, as do "/tmp/" itself (5 characters)
    // and whatever lies outside it, so rm -rf is not run on them.
    if (path.size() < 6 || path.rfind("/tmp/", 0) != 0) return;
    std::string command = "rm -rf '" + path + "'";
    [[maybe_unused]] int rc = std::system(command.c_str());
}

// Without '=', find returns npos and substr yields the whole string, so a bare "NAME" is its own
// name.
std::string nameOf(const std::string& setting) {
    return setting.substr(0, setting.find('='));
}

// The process environment with `changes` applied; "NAME" alone removes NAME.
std::vector<std::string> composeEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string name = nameOf(change);
        // Erasing before adding keeps one entry per name and lets the later change win: {"A=1",
        // "A=2"} ends as A=2 alone.
        std::erase_if(env, [&](const std::string& s) { return nameOf(s) == name; });
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

// Waits for `pid` to end within `timeoutMs` (-1: no limit) without polling on a timer.
// Returns the wait status, or -1 when it is still running.
int waitFor(pid_t pid, int timeoutMs) {
    int status = 0;
    // A pidfd turns readable when its process ends, so poll can sleep until then and still honour
    // the timeout.
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int n;
        do n = ::poll(&p, 1, timeoutMs);
        while (n < 0 && errno == EINTR);
        ::close(fd);
        // On a timeout the child is left unreaped, so the caller can signal it and wait again.
        if (n == 0) return -1;
        return ::waitpid(pid, &status, 0) == pid ? status : -1;
    }
    // No pidfd: a bounded wait in small steps.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 1 << 30 : timeoutMs);
    // The child is checked before the deadline, so a timeout of 0 still makes one check. No limit
    // is stood in for by 1 << 30 ms, about 12 days.
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 || Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string binDirectory() {
    // The environment variable overrides the compiled-in folder; set but empty, it counts as
    // unset.
    if (const char* dir = std::getenv("SUITE_BIN_DIR"); dir && *dir) return dir;
    return SUITE_BIN_DIR;
}

} // namespace

// ---- Running programs -----------------------------------------------------------------------------

RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    std::vector<std::string> env = composeEnvironment(options.env);
    // These arrays only point into env, program and argCopies, which must therefore stay alive and
    // unchanged until execve. All of it is built before the fork, leaving the child little to do.
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path;
    argv.push_back(program.data());
    std::vector<std::string> argCopies = args;
    for (std::string& a : argCopies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends in the new program, while the dup2 copies on 0 to
    // 2 stay open. If the program kept the write end of its own input, it would never see end of
    // file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        result.err = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // A failed chdir shows up as status 126 and a failed execve as 127, not as -1. A relative
        // program path is resolved from the new directory.
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        const char message[] = "cannot execute program\n";
        [[maybe_unused]] ssize_t n = ::write(2, message, sizeof message - 1);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Writing to a program that has closed its input then fails with EPIPE instead of killing the
    // test process. The setting is process-wide and stays in force afterwards.
    std::signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    // With no input the program sees end of file at once. Otherwise the pipe is made non-blocking,
    // so a large input cannot stall this loop while the program itself waits for its output to be
    // read.
    int inFd = in[1];
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int openOutputs = 2;
    // Runs until both outputs reach end of file, which needs every holder of their write ends to
    // close them, including processes the program started.
    while (openOutputs > 0) {
        // Closed outputs are -1 here, which poll skips, leaving their revents at 0.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // Output read so far is kept; the kill makes the status below 137 if the program was still
        // running.
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int n = ::poll(fds, inFd >= 0 ? 3 : 2, left);
        if (n < 0 && errno != EINTR) break;
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(chunk, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --openOutputs;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(inFd, options.input.data() + written, options.input.size() - written);
            if (put > 0) written += size_t(put);
            // A real write error, such as EPIPE, counts as all input written, so the block below
            // closes the pipe and the loop goes on collecting output.
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
            if (written >= options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {out[0], err[0], inFd})
        if (fd >= 0) ::close(fd);
    int status = waitFor(pid, -1);
    result.status = status == -1 ? -1 : exitCode(status);
    return result;
}

// ---- TempDir --------------------------------------------------------------------------------------

TempDir::TempDir() : path_(makeTempDir("suite-test")) {}

TempDir::~TempDir() {
    removeTree(path_);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    std::string path = file(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// ---- Casd -----------------------------------------------------------------------------------------

Casd::Casd() : Casd(Options{}) {}

Casd::Casd(Options options) : options_(std::move(options)) {
    // If this fails, pid_ stays -1 and running() is false. A constructor returns no result, so
    // callers check running() and error().
    root_ = makeTempDir("casd");
    if (root_.empty()) {
        error_ = "cannot create a temporary folder";
        return;
    }
    spool_ = root_ + "/spool";
    socketDir_ = root_ + "/sock";
    logFile_ = root_ + "/casd.err";
    start();
}

// casd must be gone before its folder is removed, or it could still be writing there. stop() falls
// back on SIGKILL, so it does not leave casd behind.
Casd::~Casd() {
    if (running()) stop();
    removeTree(root_);
}

std::string Casd::binary(const std::string& name) {
    return binDirectory() + "/" + name;
}

std::string Casd::osUser() {
    struct passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "";
}

std::string Casd::log() const {
    std::ifstream file(logFile_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Casd::environment(const std::string& user) const {
    // to_string takes the multiplex number as an int, so 0xCB becomes "203" and not a single
    // character.
    std::vector<std::string> env = {"DOSHOST_CAS_DIR=" + socketDir_,
                                    "MPX=" + std::to_string(options_.multiplex)};
    // The bare name makes composeEnvironment remove an inherited DOSHOST_CAS_USER, so the program
    // does not act as whoever the test's own environment names.
    env.push_back(user.empty() ? std::string("DOSHOST_CAS_USER") : "DOSHOST_CAS_USER=" + user);
    return env;
}

void Casd::useInThisProcess(const std::string& user) const {
    ::setenv("DOSHOST_CAS_DIR", socketDir_.c_str(), 1);
    ::setenv("MPX", std::to_string(options_.multiplex).c_str(), 1);
    if (user.empty())
        ::unsetenv("DOSHOST_CAS_USER");
    else
        ::setenv("DOSHOST_CAS_USER", user.c_str(), 1);
    cas::disconnectAll();
}

RunResult Casd::run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options) const {
    RunOptions withCasd = options;
    withCasd.env = environment(options.user);
    // The caller's settings come last, and so override the fixture's when both set the same name.
    withCasd.env.insert(withCasd.env.end(), options.env.begin(), options.env.end());
    return runProgram(program.find('/') == std::string::npos ? binary(program) : program, args, withCasd);
}

RunResult Casd::casctl(const std::vector<std::string>& args, const RunOptions& options) const {
    return run("casctl", args, options);
}

// Both commands run without a user, hence as the OS user. If the second fails, the result is false
// but the first is not undone.
bool Casd::addUser(const std::string& name, bool administrator) const {
    if (casctl({"users", "add", name}).status != 0) return false;
    return !administrator || casctl({"users", "set-admin", name, "on"}).status == 0;
}

bool Casd::start() {
    if (running()) return true;
    error_.clear();
    std::vector<std::string> args = {
        "--spool", spool_,         "--mpx",    std::to_string(options_.multiplex), "--foreground",
        "--clock", options_.clock, "--boards", std::to_string(options_.boards)};
    if (options_.testIdentities) args.push_back("--test-identities");
    if (options_.standalone) args.push_back("--standalone");
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

    // casd itself starts without DOSHOST_CAS_USER, whatever the test's environment holds.
    std::vector<std::string> env = composeEnvironment({"DOSHOST_CAS_DIR=" + socketDir_, "DOSHOST_CAS_USER"});
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = binary("casd");
    argv.push_back(program.data());
    // Pointers are taken only once args is complete, since adding to it could move the strings.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Appending keeps the output of earlier runs, so after a restart log() returns all of them.
    int logFd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = ::fork();
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(logFd);
    // Set before waitReady(), which watches this pid and clears it if casd fails to come up.
    pid_ = pid;
    return waitReady();
}

bool Casd::waitReady() {
    const std::string socket = socketDir_ + "/cas-" + std::to_string(options_.multiplex) + ".sock";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        // A timeout of 0 only looks, so an early exit is reported at once with casd's log instead
        // of after 30 seconds.
        int status = waitFor(pid_, 0);
        if (status != -1) {
            pid_ = -1;
            error_ = "casd ended with status " + std::to_string(exitCode(status)) + ": " + log();
            return false;
        }
        cas::Connection probe;
        if (probe.open(socket, "")) {
            // The multiplex number goes in the high byte, 0xCB giving 0xCB00. A successful call
            // that leaves ax at that value is not taken as an answer, and the probe is repeated.
            cas::Registers regs{uint16_t(options_.multiplex << 8), cas::kIdentWord1, cas::kIdentWord2,
                                cas::kWorkstationQuery};
            if (probe.call(regs, {}) && regs.ax != uint16_t(options_.multiplex << 8)) return true;
        }
        // casd is still starting: the socket appears within milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error_ = "casd did not answer within 30 seconds: " + log();
    kill();
    return false;
}

bool Casd::stop() {
    if (!running()) return true;
    ::kill(pid_, SIGTERM);
    int status = waitFor(pid_, 20000);
    // Still running after 20 seconds: kill() ends and reaps it, and the false result tells the
    // test that the shutdown was forced.
    if (status == -1) {
        kill();
        return false;
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Casd::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so waiting without a limit is acceptable. Reaping before pid_ is
    // cleared leaves no zombie, and clearing it keeps a later call from signalling a reused pid.
    waitFor(pid_, -1);
    pid_ = -1;
}

bool Casd::restart() {
    // The result is ignored because stop() leaves pid_ at -1 even after a forced kill, so start()
    // does launch a new casd.
    stop();
    return start();
}

} // namespace testsupport
