// The environment, child programs and the program's own path.
#include "host/dos/internal.h"
#include "host/session.h"
#include "host/trace.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

// Gives DOS-style access to the environment, finds programs on the host, converts between argument
// lists and DOS command tails, and runs child processes. exec is where these meet: a .bat name
// goes to runBatch, while any other program is located, its tail split into argv, and the file
// spawned and waited for. Before the spawn the screen and script are handed over and Ctrl-C is
// ignored here; afterwards all of that is taken back, also when the spawn failed. init rewrites
// host paths in argv as DOS paths and records the running executable, which programPath reports
// under the current drive map.
extern char** environ;

namespace dos {

using namespace detail;

namespace {

bool validName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool endsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && asciiEqualNoCase(text.substr(text.size() - tail.size()), tail);
}

// Can change the disk: a readable regular .exe or .com file without execute permission is given it
// during the lookup.
bool isProgram(const std::string& host) {
    struct stat info;
    if (stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (access(host.c_str(), X_OK) == 0) return true;
    // On DOS the name alone makes a program: a .EXE or .COM copied through DOS calls gets the
    // execute permission that its read permission allows.
    if (!endsWithNoCase(host, ".exe") && !endsWithNoCase(host, ".com")) return false;
    // Each read bit shifted right by two lands on the execute bit of the same class: 0640 gives
    // 0440 >> 2 = 0110, so the file becomes 0750. The mask drops the file-type bits of st_mode.
    const mode_t mode = (info.st_mode | ((info.st_mode & 0444) >> 2)) & 07777;
    return chmod(host.c_str(), mode) == 0 && access(host.c_str(), X_OK) == 0;
}

// The program file in a host directory under any of `names`, exact spelling first.
bool findIn(const std::string& dir, const std::vector<std::string>& names, std::string& found) {
    for (const auto& name : names) {
        std::string exact = joinHost(dir, name);
        if (isProgram(exact)) {
            found = exact;
            return true;
        }
    }
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    std::string best;
    // An exclusive bound for the inner loop, so a later entry replaces the best one only with a
    // name that stands earlier in `names`. Among entries matching the same name, the first that
    // readdir returns wins.
    size_t bestRank = names.size();
    while (dirent* entry = readdir(listing)) {
        for (size_t rank = 0; rank < bestRank; ++rank) {
            if (asciiEqualNoCase(entry->d_name, names[rank]) && isProgram(joinHost(dir, entry->d_name))) {
                best = entry->d_name;
                bestRank = rank;
                break;
            }
        }
    }
    closedir(listing);
    if (best.empty()) return false;
    found = joinHost(dir, best);
    return true;
}

Error locateProgram(std::string_view program, std::string& found) {
    size_t cut = program.find_last_of("\\/:");
    std::string_view base = cut == std::string_view::npos ? program : program.substr(cut + 1);
    if (base.empty()) return kFileNotFound;
    std::vector<std::string> names;
    std::string lower(base);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // NAME.EXE and NAME.COM are the host program "name"; the name as written comes second.
    if (endsWithNoCase(base, ".exe") || endsWithNoCase(base, ".com"))
        names.push_back(lower.substr(0, lower.size() - 4));
    else if (lower != base)
        names.push_back(lower);
    names.emplace_back(base);
    if (cut != std::string_view::npos) {
        std::string directory(program.substr(0, cut + 1));
        // "t:doschild" leaves just "t:" here; the added dot makes it "t:.", the current directory
        // of that drive.
        if (directory.size() == 2 && directory[1] == ':') directory += '.';
        Parsed parsed;
        if (Error error = parsePath(directory, parsed)) return error;
        std::string dir;
        Error error = guarded(parsed.drive, false, {}, [&] {
            Resolved resolved;
            Error e = resolve(parsed, resolved);
            // A missing directory is reported as a bad path; kFileNotFound is kept for a directory
            // that exists without the program in it.
            if (e == kFileNotFound) return kPathNotFound;
            dir = resolved.host;
            return e;
        });
        if (error) return error;
        return findIn(dir, names, found) ? kOk : kFileNotFound;
    }
    // PATH holds host directories, so they bypass the drive map. The first directory with a match
    // in any spelling wins.
    for (const std::string& dir : pathDirectories())
        if (findIn(dir, names, found)) return kOk;
    return kFileNotFound;
}

std::string programFile;

} // namespace

// Empty entries are dropped, not read as the current directory: "/a::/b" gives /a and /b. An unset
// PATH gives an empty list.
std::vector<std::string> detail::pathDirectories() {
    const char* path = std::getenv("PATH");
    std::string_view list = path ? path : "";
    std::vector<std::string> directories;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) directories.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return directories;
}

// Unset, empty and invalid names all give an empty string; hasEnv tells whether the variable
// exists.
std::string getEnv(std::string_view name) {
    if (!validName(name)) return {};
    const char* value = std::getenv(std::string(name).c_str());
    return value ? value : "";
}

bool hasEnv(std::string_view name) {
    return validName(name) && std::getenv(std::string(name).c_str());
}

void setEnv(std::string_view name, std::string_view value) {
    if (!validName(name) || value.find('\0') != std::string_view::npos) return;
    // "NAME=" with nothing after it removes the variable, as SET does.
    if (value.empty())
        unsetenv(std::string(name).c_str());
    else
        setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::vector<std::string> splitCommandTail(std::string_view tail) {
    std::vector<std::string> args;
    size_t end = tail.find_first_of("\r\n");
    if (end != std::string_view::npos) tail = tail.substr(0, end);
    size_t i = 0;
    auto blank = [&](size_t at) { return at < tail.size() && (tail[at] == ' ' || tail[at] == '\t'); };
    for (;;) {
        while (blank(i)) ++i;
        if (i >= tail.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < tail.size()) {
            // Backslashes are only counted until the next character is known. Three before a quote
            // give one backslash and a literal quote; four give two backslashes, and the quote
            // opens or closes a quoted part.
            size_t slashes = 0;
            while (i < tail.size() && tail[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < tail.size() && tail[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"'; // an escaped quote
                } else if (quoted && i + 1 < tail.size() && tail[i + 1] == '"') {
                    arg += '"'; // "" inside quotes: one quote, and the quoted part ends
                    ++i;
                    quoted = false;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            // This comes before the end test, so that a tail ending in backslashes keeps them.
            arg.append(slashes, '\\');
            if (i >= tail.size() || (!quoted && blank(i))) break;
            arg += tail[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string commandTailOf(const std::vector<std::string>& args) {
    std::string tail;
    for (const std::string& arg : args) {
        if (!tail.empty()) tail += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            tail += arg;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and one more escapes the quote.
        tail += '"';
        size_t slashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            tail.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            tail += c;
        }
        // The closing quote comes next, so trailing backslashes are doubled; a single one would
        // escape that quote and run the argument into the next.
        tail.append(slashes * 2, '\\');
        tail += '"';
    }
    return tail;
}

Error exec(std::string_view program, std::string_view commandTail, int& exitStatus) {
    pollBreakSignal();
    if (endsWithNoCase(program, ".bat")) return runBatch(program, commandTail, exitStatus);
    std::string file;
    if (Error error = locateProgram(program, file)) return error;
    std::vector<std::string> args = splitCommandTail(commandTail);
    std::string name = file.substr(file.find_last_of('/') + 1);
    std::string line = "exec " + name;
    for (const auto& arg : args) line += " " + arg;
    host::trace(line);

    // These pointers lead into `name` and `args`, so neither may change until posix_spawn has
    // returned.
    std::vector<char*> argv;
    argv.push_back(name.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // As on DOS, Ctrl-C while the child runs belongs to the child.
    struct sigaction ignore {
    }, savedInt, savedQuit;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &savedInt);
    sigaction(SIGQUIT, &ignore, &savedQuit);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    // Ignored signals stay ignored in a new program, so without this reset the child would inherit
    // the SIG_IGN set above and Ctrl-C would not reach it.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The child starts in the DOS current directory of the current drive.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const Drive& drive = state().drives[state().current];
    std::string here = drive.root;
    for (const auto& part : drive.cwd) here = joinHost(here, part);
    struct stat info;
    // If the directory is gone, the child starts in this process's own directory instead of
    // failing to start.
    if (stat(here.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        posix_spawn_file_actions_addchdir_np(&actions, here.c_str());

    std::fflush(nullptr);
    host::releaseScreen(); // the child draws on the terminal or opens its own window
    host::lendScript();
    pid_t child = -1;
    // The error number is the return value, not errno. environ carries whatever setEnv has
    // changed.
    int result = posix_spawn(&child, file.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Error error = kOk;
    if (result != 0) {
        error = fromErrno(result);
    } else {
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                status = 0;
                break;
            }
        }
        // A child killed by a signal reports 128 plus its number, as shells do: SIGTERM, 15, gives
        // 143.
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    host::takeBackScript();
    host::reclaimScreen();
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGQUIT, &savedQuit, nullptr);
    return error;
}

// A Linux user types host paths where a DOS program takes DOS paths. "/X" stays a switch: that
// is the DOS form of one, and no host folder at the root has a one-letter name.
namespace {
// An empty result tells init to keep the argument as it was given.
std::string argumentAsDos(const char* argument) {
    if (argument[0] != '/' || std::strlen(argument) <= 2) return {};
    struct stat info;
    if (stat(argument, &info) != 0) return {};
    return dosPathOf(argument);
}
} // namespace

void init(int argc, char** argv) {
    state();
    // Kept for the life of the process: the program holds on to argv.
    static auto* translated = new std::deque<std::string>;
    for (int i = 1; argv && i < argc; ++i) {
        std::string dos = argumentAsDos(argv[i]);
        if (dos.empty()) continue;
        // A deque does not move its elements on push_back, so the pointers already stored in argv
        // stay valid as more arguments are translated.
        translated->push_back(std::move(dos));
        argv[i] = translated->back().data();
    }
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length marks the end of the path.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) {
        programFile.assign(buffer, static_cast<size_t>(length));
    } else if (argc > 0 && argv && argv[0] && realpath(argv[0], buffer)) {
        programFile = buffer;
    }
}

std::string programPath() {
    if (programFile.empty()) init(0, nullptr);
    return dosPathOf(programFile);
}

} // namespace dos
