// casd: the fax manager stand-in. Serves the CAS functions on the socket of its multiplex number
// from the spool it is given.
#include "common/text/visible.h"
#include "host/cas/transport.h"
#include "manager/core/document_child.h"
#include "manager/core/manager.h"
#include "manager/core/text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "Usage: casd --spool DIR [options]\n"
    "Serves the CAS functions of the fax suite from the spool DIR (created on first use).\n"
    "\n"
    "  --spool DIR          the spool: DIR/cas.db, DIR/docs, DIR/files, DIR/cas\n"
    "  --mpx N              multiplex number to serve (default 203, CBh)\n"
    "  --boards N           number of simulated fax boards, 1 to 16 (default 2 on a new spool)\n"
    "  --clock real|virtual the host clock, or a clock that moves only when told to\n"
    "                       (casctl clock advance SECONDS; the boards work in that time)\n"
    "  --printer DEST       the manager's printer: a folder for the print jobs (DCX files),\n"
    "                       or |COMMAND to pipe each job to (default DIR/printer)\n"
    "  --font FILE          TrueType font for text pages (default DejaVu Sans Mono)\n"
    "  --render-seconds N   time a PDF, PostScript or image document may take to draw,\n"
    "                       1 to 3600 (default 60); a slower one is refused\n"
    "  --render-memory MB   memory it may take, 64 to 65536 (default 1024)\n"
    "  --foreground         stay attached and log to standard error\n"
    "  --standalone         answer as a CAS manager that is not the network one\n"
    "  --test-identities    FOR TESTS ONLY: let a client name its CAS user in DOSHOST_CAS_USER,\n"
    "                       so any local user can act as any CAS user, administrators included\n"
    "  --help               this text\n"
    "\n"
    "The socket is $DOSHOST_CAS_DIR/cas-N.sock (default $XDG_RUNTIME_DIR/doshost or\n"
    "/tmp/doshost-<uid>). Without --foreground casd detaches, writes DIR/casd.pid and logs to\n"
    "DIR/casd.log. SIGTERM stops it cleanly.\n";

// Lets the signal handler, which gets no context, reach the server. It points at a local of
// serve(), so it is set only while that object lives.
cas::Server* gServer = nullptr;
// Held over the print and the flush, so that lines logged from different threads do not mix.
std::mutex gLogLock;

// Runs for SIGTERM and SIGINT. Stopping the server makes run() return in serve(), which then does
// the cleaning up outside the handler.
void onSignal(int) {
    // A document being drawn would hold its connection, and so the stop, up to its deadline.
    manager::stopRenders();
    // The handler stays installed after serving ends, so a late signal may find this null.
    if (gServer) gServer->stop();
}

void logLine(std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    // The reentrant form fills the caller's own struct; localtime's shared one could be
    // overwritten by another thread, as the lock is not held yet.
    localtime_r(&now, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    // Names in the log come from users and files; whoever reads the log reads it in a terminal.
    const std::string shown = text::visibleControls(text);
    std::lock_guard guard(gLogLock);
    std::fprintf(stderr, "%s casd: %s\n", stamp, shown.c_str());
    std::fflush(stderr);
}

// Creates each missing level from the top: "/a/b" makes "/a", then "/a/b". A level that exists is
// accepted even when it is a plain file, so a caller that needs a folder must check. On failure
// errno is left for the caller's message, and an empty path fails.
bool makeDirectories(const std::string& path, mode_t mode) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// A lock file's descriptor, held until the holder goes.
struct HeldLock {
    int fd = -1;
    // Closing the descriptor is what gives up the flock; -1 means there is nothing to close.
    ~HeldLock() {
        if (fd >= 0) ::close(fd);
    }
};

// Takes an exclusive lock on `path`; otherwise tells who holds it.
bool lockFile(const std::string& path, int& fd, std::string& holder) {
    // Opened without O_TRUNC, since the file may still hold the pid of a running holder. O_CLOEXEC
    // keeps the descriptor out of programs casd starts, where it would keep the lock alive after
    // casd has gone.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        holder = std::strerror(errno);
        return false;
    }
    // The flock decides, not the file's existence, so a file left by a crash blocks nobody.
    // LOCK_NB refuses at once instead of waiting for the other manager to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char pid[32];
        int n = std::snprintf(pid, sizeof pid, "%d\n", int(::getpid()));
        // Emptied first, or a shorter pid would leave the tail of a longer one behind it. A failed
        // write still returns true: the lock is held, and the pid only serves the message of
        // whoever is refused.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid, size_t(n), 0) != n) holder = "cannot write " + path;
        return true;
    }
    char text[32] = {};
    // One byte less than the zeroed buffer keeps the text terminated. An empty or unreadable file
    // gives "pid 0".
    [[maybe_unused]] ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    holder = "pid " + std::to_string(std::atoi(text));
    ::close(fd);
    // Reset so that HeldLock does not close the number again, which might belong to another file
    // by then.
    fd = -1;
    return false;
}

// Tells the waiting parent how start-up went: "" for success, else the message.
void report(int fd, const std::string& message) {
    if (fd < 0) return;
    // The first byte carries the outcome, so success also sends something and the parent can tell
    // it from a daemon that died without a word.
    std::string text = message.empty() ? std::string("K") : "E" + message;
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Returns in the daemon with `readyFd` to report on; the original process waits and exits.
void detach(int& readyFd) {
    int p[2];
    if (::pipe(p) != 0) {
        std::perror("casd: pipe");
        std::exit(1);
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("casd: fork");
        std::exit(1);
    }
    // The parent must close its own write end, or the read below would never see the end of the
    // pipe.
    if (pid > 0) {
        ::close(p[1]);
        std::string text;
        char chunk[256];
        ssize_t n;
        // Reads until the last write end closes, either in report() or because the daemon died. A
        // message may arrive in several pieces, and an interrupted read is simply repeated.
        while ((n = ::read(p[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(chunk, size_t(n));
        if (text == "K") std::exit(0);
        // The leading "E" is skipped. No text at all means that the daemon ended before it could
        // report.
        std::fprintf(stderr, "casd: %s\n", text.empty() ? "the manager failed to start" : text.c_str() + 1);
        std::exit(1);
    }
    ::close(p[0]);
    ::setsid();
    // The session leader exits, and the process that goes on, not being a leader, cannot acquire a
    // controlling terminal by opening one. _exit leaves stdio buffers copied from the parent
    // unflushed, so nothing is printed twice.
    if (::fork() > 0) ::_exit(0);
    readyFd = p[1];
}

// Serves until stopped. A start that fails leaves its message in `failure` and has let go of
// everything it took (locks, database, socket) by the time it returns, so that whoever hears of
// the failure may start a manager on the same spool and multiplex at once.
int serve(const manager::Options& options, bool foreground, int readyFd, std::string& failure) {
    // Only records the message; main reports it after serve() has returned and its locals are
    // destroyed.
    auto fail = [&](const std::string& message) {
        failure = message;
        return 1;
    };

    // Declared before the manager and the server, so destroyed after them: the locks are let go
    // once the database and the socket are no longer in use.
    HeldLock spoolLock, mpxLock;
    std::string holder;
    // Taken before the manager opens the spool, so a second start on it is turned away without
    // touching the database.
    if (!lockFile(options.spool + "/casd.lock", spoolLock.fd, holder))
        return fail("spool " + options.spool + " is in use by another manager (" + holder + ")");
    const std::string directory = cas::socketDirectory();
    // Judged once it exists: one that another user made between a look and the making would pass.
    if (!makeDirectories(directory, std::getenv("DOSHOST_CAS_DIR") ? 0755 : 0700))
        return fail("cannot create socket folder " + directory + ": " + std::strerror(errno));
    if (!cas::socketDirectoryTrusted(directory))
        return fail("socket folder " + directory + " belongs to someone else or is open to others");
    const std::string mpxText = std::to_string(options.multiplex);
    // A lock apart from the spool's, because managers on two different spools could still ask for
    // the same multiplex number.
    if (!lockFile(directory + "/cas-" + mpxText + ".lock", mpxLock.fd, holder))
        return fail("multiplex " + mpxText + " is already served by another manager (" + holder + ")");

    manager::Manager manager;
    manager.onLog(logLine);
    std::string error;
    if (!manager.open(options, error)) return fail(error);

    // Declared after the manager, so it is destroyed first: its callbacks refer to the manager.
    cas::Server server;
    const std::string socket = cas::socketPath(options.multiplex);
    if (!server.listen(socket, error)) return fail(error);
    gServer = &server;
    manager.onConnectionCount([&] { return server.connectionCount(); });
    server.admitWith(
        [&](uint32_t uid, std::string_view claimedUser) { return manager.accountOf(uid, claimedUser); },
        manager::Manager::descriptorLimit);
    server.onOtherProtocol([](uint32_t uid, int32_t pid, uint16_t version) {
        // Version 0 stands for a program whose version number is not known, and is logged in
        // words.
        const std::string theirs = version ? "version " + std::to_string(version) : "an older version";
        logLine("refused a program speaking " + theirs + " of the protocol (this manager version " +
                std::to_string(cas::kProtocolVersion) + "): uid " + std::to_string(uid) + ", pid " +
                std::to_string(pid));
    });
    // Comes after the last step that can make the start fail, so a refused start never sets the
    // clock going.
    manager.startClock();

    // Zeroed flags leave SA_RESTART off, so a blocking call interrupted by the signal can return
    // with EINTR instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a client that has hung up would otherwise kill the process; ignored, it becomes
    // an EPIPE error on that write.
    std::signal(SIGPIPE, SIG_IGN);
    if (!foreground) std::signal(SIGHUP, SIG_IGN);

    const std::string pidFile = options.spool + "/casd.pid";
    bool pidWritten = false;
    if (FILE* f = std::fopen(pidFile.c_str(), "w")) {
        pidWritten = std::fprintf(f, "%d\n", int(::getpid())) > 0;
        // Buffered text may fail to reach the disk only at the close, so its result counts too.
        // fclose stands first in the condition so that it runs even after a failed print.
        pidWritten = std::fclose(f) == 0 && pidWritten;
    }
    if (!pidWritten) logLine("cannot write " + pidFile + ": " + std::strerror(errno));
    logLine("serving multiplex " + mpxText + " on " + socket + " from " + options.spool +
            (options.testIdentities ? " (test identities)" : "") +
            (options.standalone ? " (standalone)" : ""));
    // Sent once the socket listens and the pid file has been tried, so when the original command
    // exits with 0, clients can connect. In the foreground readyFd is -1 and this does nothing.
    report(readyFd, "");

    // Blocks until stop() is called, handing single requests, closed connections and groups of
    // requests to the manager.
    server.run([&](cas::Request& request) { return manager.handle(request); },
               [&](uint64_t connection) { manager.connectionClosed(connection); },
               [&](std::vector<cas::Request>& requests) { return manager.handleTogether(requests); });

    gServer = nullptr;
    // The socket and the pid file go while both locks are still held, so they cannot be those of a
    // successor.
    server.unlinkSocket();
    ::unlink(pidFile.c_str());
    logLine("stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    manager::Options options;
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument, whatever it looks like, and moves i past it: "--spool --mpx"
        // names a folder "--mpx".
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "casd: %s needs a value\n%s", name, kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--spool") {
            options.spool = value("--spool");
        } else if (arg == "--mpx") {
            if (!manager::parseDecimal(value("--mpx"), 0, 255, n)) {
                std::fprintf(stderr, "casd: --mpx takes a number from 0 to 255\n");
                return 2;
            }
            options.multiplex = uint8_t(n);
        } else if (arg == "--boards") {
            if (!manager::parseDecimal(value("--boards"), 1, manager::kMaxBoards, n)) {
                std::fprintf(stderr, "casd: --boards takes a number from 1 to %d\n", manager::kMaxBoards);
                return 2;
            }
            options.boards = int(n);
        } else if (arg == "--clock") {
            std::string mode = value("--clock");
            if (mode != "real" && mode != "virtual") {
                std::fprintf(stderr, "casd: --clock is real or virtual\n");
                return 2;
            }
            options.clock = mode == "virtual" ? manager::ClockMode::Virtual : manager::ClockMode::Real;
        } else if (arg == "--printer") {
            options.printer = value("--printer");
        } else if (arg == "--font") {
            options.font = value("--font");
        } else if (arg == "--render-seconds") {
            if (!manager::parseDecimal(value("--render-seconds"), 1, 3600, n)) {
                std::fprintf(stderr, "casd: --render-seconds takes a number from 1 to 3600\n");
                return 2;
            }
            options.rendering.seconds = int(n);
        } else if (arg == "--render-memory") {
            if (!manager::parseDecimal(value("--render-memory"), 64, 65536, n)) {
                std::fprintf(stderr, "casd: --render-memory takes a number of megabytes from 64 to 65536\n");
                return 2;
            }
            options.rendering.memoryMb = int(n);
        } else if (arg == "--foreground") {
            foreground = true;
        } else if (arg == "--standalone") {
            options.standalone = true;
        } else if (arg == "--test-identities") {
            options.testIdentities = true;
        } else {
            std::fprintf(stderr, "casd: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (options.spool.empty()) {
        std::fprintf(stderr, "casd: --spool DIR is required\n%s", kUsage);
        return 2;
    }
    if (!makeDirectories(options.spool, 0755)) {
        std::fprintf(stderr, "casd: cannot create %s: %s\n", options.spool.c_str(), std::strerror(errno));
        return 1;
    }
    char resolved[PATH_MAX];
    // The daemon later changes to "/", where a relative spool would mean another folder. realpath
    // needs an existing path, so this follows the creation.
    if (!::realpath(options.spool.c_str(), resolved)) {
        std::fprintf(stderr, "casd: cannot resolve %s: %s\n", options.spool.c_str(), std::strerror(errno));
        return 1;
    }
    options.spool = resolved;
    struct stat spoolInfo;
    // makeDirectories lets an existing plain file pass, so the kind is checked here.
    if (::stat(resolved, &spoolInfo) != 0 || !S_ISDIR(spoolInfo.st_mode)) {
        std::fprintf(stderr, "casd: the spool %s is not a folder\n", resolved);
        return 1;
    }
    // Every connection and every descriptor in flight counts against this limit.
    if (rlimit files; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // A process may raise its soft limit as far as the hard one without privilege. If that
        // fails, casd runs with the limit it has.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    int readyFd = -1;
    if (!foreground) {
        // Done before serve(), so that the lock and pid files get the daemon's pid, and because
        // threads do not survive a fork.
        detach(readyFd);
        int null = ::open("/dev/null", O_RDWR);
        int logFd = ::open((options.spool + "/casd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null >= 0) ::dup2(null, 0);
        // Without a log the waiting parent still says what went wrong, once.
        if (int out = logFd >= 0 ? logFd : null; out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // Had casd been started with a standard stream closed, open could have returned 0, 1 or 2,
        // and closing that would undo the redirection.
        if (null > 2) ::close(null);
        if (logFd > 2) ::close(logFd);
        if (::chdir("/") != 0) {
        }
    }
    std::string failure;
    const int status = serve(options, foreground, readyFd, failure);
    // By now serve() has released the spool and the multiplex, so whoever reads the message can
    // start again at once.
    if (!failure.empty()) {
        logLine(failure);
        report(readyFd, failure);
    }
    return status;
}
