// Runs hosttest as a child process with extra environment, capturing its status and stderr.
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

inline Result run(const std::vector<std::pair<std::string, std::string>>& environment,
                  const std::vector<std::string>& arguments = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        const std::string program = std::string(SUITE_BIN_DIR) + "/hosttest";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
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

// Starts hosttest with extra environment (an empty value removes the variable) and returns at
// once; stderr goes to `errors` when given.
inline pid_t spawn(const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::vector<std::string>& arguments = {}, const std::string& errors = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Never the test's terminal: the front end is chosen by the environment alone.
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        if (!errors.empty()) std::freopen(errors.c_str(), "w", stderr);
        for (const auto& [name, value] : environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        const std::string program = std::string(SUITE_BIN_DIR) + "/hosttest";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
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
