// Programs under test as child processes: hosttest run to its end with its status and stderr
// captured, or any program started in the background and waited for.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace hosttest {

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::string errors;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

inline std::string hosttestProgram() {
    return std::string(SUITE_BIN_DIR) + "/hosttest";
}

// In a forked child: the environment changed (an empty value removes the variable when
// `emptyRemoves`, else it is set empty), then `program` started; 127 when it cannot be.
[[noreturn]] inline void execChild(const std::string& program, const std::vector<std::string>& arguments,
                                   const Environment& environment, bool emptyRemoves) {
    for (const auto& [name, value] : environment) {
        if (value.empty() && emptyRemoves)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

inline Result run(const Environment& environment, const std::vector<std::string>& arguments = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execChild(hosttestProgram(), arguments, environment, false);
    }
    close(pipeFds[1]);
    Result r;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) r.errors.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Starts `program` with extra environment (an empty value removes the variable) and returns at
// once; stderr goes to `errors` when given, and the child starts in `directory` when given.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const Environment& environment, const std::string& errors = {},
                          const std::string& directory = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Never the test's terminal: the front end is chosen by the environment alone.
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        if (!errors.empty()) std::freopen(errors.c_str(), "w", stderr);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execChild(program, arguments, environment, true);
    }
    return pid;
}

inline pid_t spawn(const Environment& environment, const std::vector<std::string>& arguments = {},
                   const std::string& errors = {}) {
    return spawnProgram(hosttestProgram(), arguments, environment, errors);
}

// The exit status of a spawned child (128 + signal), or -1 when it has not ended in time (it is
// killed then).
inline int waitExit(pid_t pid, int timeoutMs = 10000) {
    int status = 0;
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The sanitizer settings for a child that opens a window: the leaks of the system's libraries
// are not the host's.
inline std::string windowLeakOptions() {
    const char* given = std::getenv("LSAN_OPTIONS");
    return (given && *given ? std::string(given) + ":" : std::string()) + "suppressions=" SUITE_SOURCE_DIR
                                                                          "/host/frontends/tests/lsan.supp";
}

inline std::string readFile(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// A fresh directory under TMPDIR, removed by the caller's test at the end.
inline std::string tempDirectory() {
    std::string pattern =
        (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/hosttest-XXXXXX");
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

} // namespace hosttest
