// Ours against an anchor in the same benchmark, like with like (a whole process against a peer
// tool's whole process, or in-process code against a loop written beside it): each iteration
// runs both, the benchmark's time is ours, and the counters give ours, the anchor's and the
// ratio (ours / anchor: below 1 we are faster).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

struct Run {
    std::vector<std::string> argv;
    std::vector<std::string> env; // NAME=VALUE added to (or replacing in) this process's environment
    int status = 0;               // the exit status that means it did its work
};

// Seconds of wall time for one run, output to /dev/null; -1 when it did not end with its status.
inline double timeRun(const Run& run) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        bool replaced = false;
        for (const std::string& extra : run.env) replaced |= extra.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), run.env.begin(), run.env.end());
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = run.argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == run.status ? seconds : -1;
}

inline std::string commandLine(const Run& run) {
    std::string line;
    for (const std::string& a : run.argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

// One timed run in seconds; negative when it failed.
using Timer = std::function<double()>;

// `anchorName` and `target` (the ratio the benchmark is about) go into the label.
inline void compare(benchmark::State& state, const Timer& ours, const Timer& anchor, const std::string& anchorName,
                    const char* target) {
    double oursTotal = 0, anchorTotal = 0;
    for (auto _ : state) {
        const double a = anchor(), o = ours();
        if (o < 0) return state.SkipWithError("ours failed");
        if (a < 0) return state.SkipWithError(("failed: " + anchorName).c_str());
        state.SetIterationTime(o);
        oursTotal += o;
        anchorTotal += a;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTotal / n * 1e3;
    state.counters["anchor_ms"] = anchorTotal / n * 1e3;
    state.counters["ratio"] = oursTotal / anchorTotal;
    state.SetLabel("anchor: " + anchorName + "; target ratio " + target);
}

inline void compare(benchmark::State& state, const Run& ours, const Run& anchor, const char* target) {
    compare(
        state, [&] { return timeRun(ours); }, [&] { return timeRun(anchor); }, commandLine(anchor), target);
}

} // namespace benchsupport
