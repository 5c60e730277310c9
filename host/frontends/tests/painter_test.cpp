// What the painter writes: only the attribute changes a cell needs, and moves only where the
// cursor is not already.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/frontends/terminal/painter.h"

namespace host {
namespace {

// Fixed capability strings, so the expected bytes do not depend on the terminal the tests run in.
// The %i in cup makes both parameters count from one: row 0, column 5 comes out as "\x1b[1;6H".
TerminalCapabilities ansi() {
    TerminalCapabilities c;
    c.cup = "\x1b[%i%p1%d;%p2%dH";
    c.setaf = "\x1b[3%p1%dm";
    c.setab = "\x1b[4%p1%dm";
    c.sgr0 = "\x1b[m";
    c.bold = "\x1b[1m";
    c.blink = "\x1b[5m";
    c.smul = "\x1b[4m";
    c.rmul = "\x1b[24m";
    c.rev = "\x1b[7m";
    c.civis = "\x1b[?25l";
    c.cnorm = "\x1b[?25h";
    return c;
}

Look colours(int fg, int bg) {
    Look l;
    l.foreground = static_cast<int16_t>(fg);
    l.background = static_cast<int16_t>(bg);
    return l;
}

TEST(Painter, WritesOnlyWhatChanges) {
    Look blinking = colours(7, 4);
    blinking.blink = true;
    Look underlined = colours(7, 4);
    underlined.underline = true;
    const struct {
        const char* name;
        Look first, second;
        int secondColumn;
        const char* second_bytes; // what the second cell costs
    } cases[] = {
        {"same look, next cell", colours(7, 4), colours(7, 4), 1, "b"},
        {"foreground only", colours(7, 4), colours(3, 4), 1, "\x1b[33mb"},
        {"background only", colours(7, 4), colours(7, 1), 1, "\x1b[41mb"},
        {"a gap needs a move", colours(7, 4), colours(7, 4), 5, "\x1b[1;6Hb"},
        {"blink ends only with a reset", blinking, colours(7, 4), 1, "\x1b[m\x1b[37m\x1b[44mb"},
        {"underline has its own end", underlined, colours(7, 4), 1, "\x1b[24mb"},
        {"after the last column the cursor is not trusted", colours(7, 4), colours(7, 4), 0, "\x1b[1;1Hb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Painter p(ansi());
        const int width = c.secondColumn == 0 ? 1 : 80; // one column: the first cell fills the row
        p.put(0, 0, c.first, U'a', width);
        // Empties the pending bytes but keeps what the painter knows of cursor and look, so the
        // next check sees the second cell alone. Descriptor -1 is never open, so no terminal gets
        // the output.
        p.flush(-1);
        p.put(0, c.secondColumn, c.second, U'b', width);
        EXPECT_EQ(p.pending(), c.second_bytes);
    }
}

TEST(Painter, AForgottenTerminalGetsEverythingOnceAndCharactersAsUtf8) {
    Painter p(ansi());
    p.put(2, 3, colours(2, 0), U'░', 80);
    EXPECT_EQ(p.pending(), "\x1b[3;4H\x1b[m\x1b[32m\x1b[40m\xE2\x96\x91");
    p.flush(-1);
    p.showCursor(false);
    p.showCursor(false);
    EXPECT_EQ(p.pending(), "\x1b[?25l");
    p.flush(-1);
    // The cursor already stands at column 4 after the first character. Without this call the next
    // put would cost just "x", with no move, reset or colours.
    p.forget();
    p.put(2, 4, colours(2, 0), U'x', 80);
    EXPECT_EQ(p.pending(), "\x1b[3;5H\x1b[m\x1b[32m\x1b[40mx");
}

// The resize handler does not restart calls: a write into a full terminal that it interrupts
// before anything went out is written again, not dropped.
TEST(Painter, AWriteASignalCutsShortGoesOn) {
    // Zeroed flags leave out SA_RESTART, so a blocked write returns with EINTR once the empty
    // handler has run.
    struct sigaction action {}, saved{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Non-blocking while the pipe is filled: the loops below end when it is full instead of
    // hanging.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    const std::string block(4096, 'x');
    for (ssize_t n; (n = write(fds[1], block.data(), block.size())) > 0 || (n < 0 && errno == EINTR);)
        filled += n > 0 ? static_cast<size_t>(n) : 0;
    // A block of 4096 can be refused while a little room is left; single bytes use that up.
    for (char byte = 'x'; write(fds[1], &byte, 1) == 1;) ++filled;
    // Blocking again, so that writeAll waits in the full pipe.
    fcntl(fds[1], F_SETFL, 0);

    const pthread_t writer = pthread_self();
    size_t read = 0;
    std::thread reader([&] {
        // The first pause lets writeAll block before the signal; the second keeps the pipe full
        // while the interrupted write is handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Aimed at the writing thread, since a signal to the process could be taken by the reader.
        pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno != EINTR) break;
            if (n > 0) read += static_cast<size_t>(n);
        }
    });
    writeAll(fds[1], std::string(1000, 'y'));
    // The reader stops at end of file, so this must come before the join.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(read, filled + 1000);
}

} // namespace
} // namespace host
