// Runs a program of the build with extra environment, standard input and a working directory,
// and captures its standard output and exit status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace pbtest {

// The status stays -1 when the program could not be started or was ended by a signal.
struct RunResult {
    int status = -1;
    std::string output;
};

// The output holds standard output and standard error in one stream, in the order they were
// written. Values in env replace those of the same name that the test process has.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, const std::string& input,
                            const std::string& directory) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Only the first '=' separates, so A=b=c gives the value "b=c".
        size_t eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
    // These hold pointers into envText and argText, so both must be complete before their
    // addresses are taken and must live until the spawn.
    std::vector<char*> envp, argv;
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = std::string(SUITE_BIN_DIR) + "/" + program;
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    for (std::string& s : argText) argv.push_back(s.data());
    argv.push_back(nullptr);

    ::signal(SIGPIPE, SIG_IGN); // a program that stops reading early must not end the test
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see the end of that input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent then closes its copies of the child's ends, because the read loop ends only when
    // no write end is open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    RunResult result;
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return result;
    }
    // Input is written on a thread of its own while the output is read; otherwise both processes
    // could block on full pipes.
    std::thread feeder([fd = in[1], input] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
    });
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, size_t(n));
    ::close(out[0]);
    feeder.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace pbtest
