// The program's signal handler registered with the host: it runs outside the signal, at the next
// call into the host, and a fault ends the process with the status the program gave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "host/dos/dos.h"
#include "host/session.h"

namespace {

volatile sig_atomic_t handled = 0;

void program(int signal) {
    handled = signal;
    _exit(40 + (signal == SIGTERM ? 1 : 2));
}

// Runs `body` in a child with the handler set; its exit status.
template <typename Body> int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        host::setSignalHandler(program, 77);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(SignalHandler, RunsAtTheNextHostCallNotInsideTheSignal) {
    EXPECT_EQ(inChild([] {
                  raise(SIGTERM);
                  if (handled) _exit(10); // ran inside the signal
                  dos::pollBreak();
                  _exit(11); // never ran
              }),
              41);
    EXPECT_EQ(inChild([] {
                  raise(SIGHUP);
                  uint32_t length = 0;
                  dos::fileLength(dos::kStdin, length); // a DOS call that does not poll
                  if (handled) _exit(10);
                  size_t written = 0;
                  dos::write(dos::kStdout, "", 0, written);
                  _exit(11);
              }),
              42);
}

TEST(SignalHandler, FaultsAndASecondSignalDoNotWait) {
    EXPECT_EQ(inChild([] { raise(SIGILL); }), 77); // a fault the sanitizers leave alone
    EXPECT_EQ(inChild([] { std::abort(); }), 77);
    // A second signal the program has not taken the first for: it ends at once.
    EXPECT_EQ(inChild([] {
                  raise(SIGTERM);
                  usleep(300000);
                  raise(SIGTERM);
                  _exit(11);
              }),
              77);
    EXPECT_EQ(inChild([] {
                  raise(SIGTERM);
                  raise(SIGHUP);
                  _exit(11);
              }),
              77);
}

TEST(SignalHandler, TheSameSignalTwiceAtOnceIsOneEvent) {
    // As `timeout` sends it to the program and to its process group.
    EXPECT_EQ(inChild([] {
                  raise(SIGTERM);
                  raise(SIGTERM);
                  dos::pollBreak();
                  _exit(11);
              }),
              41);
}

} // namespace
