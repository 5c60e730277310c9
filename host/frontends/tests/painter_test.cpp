// What the painter writes: only the attribute changes a cell needs, and moves only where the
// cursor is not already.
#include <gtest/gtest.h>

#include "host/frontends/terminal/painter.h"

namespace host {
namespace {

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
    p.forget();
    p.put(2, 4, colours(2, 0), U'x', 80);
    EXPECT_EQ(p.pending(), "\x1b[3;5H\x1b[m\x1b[32m\x1b[40mx");
}

} // namespace
} // namespace host
