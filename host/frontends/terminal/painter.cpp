/*
 * Turns drawing requests into terminal sequences gathered in out_, which reach the terminal when
 * flush() is called. The remembered pen, cursor place and cursor visibility let a request that
 * changes nothing add no sequence. That memory must match the terminal, so whatever disturbs it
 * marks the affected part unknown, and the next request writes it in full. Curses must have set up
 * the terminal before the sequences are looked up.
 */
#include "host/frontends/terminal/painter.h"

#include <curses.h>
#include <errno.h>
#include <unistd.h>

#include <utility>

#include "host/video/cp437.h"

namespace host {
namespace {

// tigetstr gives null for an absent capability and -1 for a name that is no string capability;
// both become an empty string.
std::string capability(const char* name) {
    const char* s = tigetstr(name);
    return s && s != reinterpret_cast<char*>(-1) ? s : "";
}

// The result is copied into a string because the next tiparm call may overwrite its buffer.
std::string parameterised(const std::string& cap, int a, int b = 0) {
    if (cap.empty()) return "";
    const char* s = tiparm(cap.c_str(), a, b);
    return s ? s : "";
}

} // namespace

TerminalCapabilities TerminalCapabilities::fromTerminfo() {
    using C = TerminalCapabilities;
    static constexpr std::pair<std::string C::*, const char*> kNames[] = {
        {&C::cup, "cup"},     {&C::setaf, "setaf"}, {&C::setab, "setab"}, {&C::sgr0, "sgr0"},
        {&C::bold, "bold"},   {&C::blink, "blink"}, {&C::smul, "smul"},   {&C::rmul, "rmul"},
        {&C::rev, "rev"},     {&C::clear, "clear"}, {&C::civis, "civis"}, {&C::cnorm, "cnorm"},
        {&C::bel, "bel"},
    };
    TerminalCapabilities c;
    for (const auto& [field, name] : kNames) c.*field = capability(name);
    return c;
}

void Painter::forget() {
    penKnown_ = false;
    row_ = column_ = -1;
    cursorShown_ = -1;
}

void Painter::clear() {
    out_ += caps_.clear;
    row_ = column_ = -1; // clear homes the cursor on most terminals, but not on all
}

// An unknown place (-1) matches no cell and so forces a move. Neighbouring cells need none: after
// a put at column 5 the cursor is taken to stand at 6.
void Painter::moveTo(int row, int column) {
    if (row == row_ && column == column_) return;
    out_ += parameterised(caps_.cup, row, column);
    row_ = row;
    column_ = column;
}

void Painter::setLook(const Look& look) {
    if (penKnown_ && look == pen_) return;
    // Bold, blink and reverse end only with a reset of everything; so does underline without rmul.
    const bool reset = !penKnown_ || (pen_.bold && !look.bold) || (pen_.blink && !look.blink) ||
                       (pen_.reverse && !look.reverse) || (pen_.underline && !look.underline && caps_.rmul.empty()) ||
                       (pen_.foreground >= 0 && look.foreground < 0) || (pen_.background >= 0 && look.background < 0);
    // The reset also drops what should stay, so the pen is set to the default and the lines below
    // write the rest again: going from bold on red to plain on red sends sgr0, then the red
    // background.
    if (reset) {
        out_ += caps_.sgr0;
        pen_ = Look{};
    }
    if (look.bold && !pen_.bold) out_ += caps_.bold;
    if (look.blink && !pen_.blink) out_ += caps_.blink;
    if (look.reverse && !pen_.reverse) out_ += caps_.rev;
    if (look.underline != pen_.underline) out_ += look.underline ? caps_.smul : caps_.rmul;
    if (look.foreground >= 0 && look.foreground != pen_.foreground) out_ += parameterised(caps_.setaf, look.foreground);
    if (look.background >= 0 && look.background != pen_.background) out_ += parameterised(caps_.setab, look.background);
    pen_ = look;
    penKnown_ = true;
}

// In an 80-column terminal a character at column 79 leaves the column unknown, so the next put
// moves explicitly.
void Painter::put(int row, int column, const Look& look, char32_t character, int columns) {
    moveTo(row, column);
    setLook(look);
    video::appendUtf8(out_, character);
    // After the last column terminals differ in where the cursor waits.
    column_ = column + 1 < columns ? column + 1 : -1;
}

void Painter::moveCursor(int row, int column) {
    moveTo(row, column);
}

void Painter::showCursor(bool visible) {
    if (cursorShown_ == static_cast<int>(visible)) return;
    out_ += visible ? caps_.cnorm : caps_.civis;
    cursorShown_ = visible;
}

void Painter::bell() {
    out_ += caps_.bel;
}

// Forgets last, since others may now change the terminal. The bytes still wait for a flush().
void Painter::reset() {
    out_ += caps_.sgr0;
    out_ += caps_.cnorm;
    forget();
}

// The bytes may move the cursor, so its place becomes unknown. The pen is still taken as known:
// bytes that change attributes need a forget() as well.
void Painter::raw(std::string_view bytes) {
    out_ += bytes;
    row_ = column_ = -1;
}

void writeAll(int fd, std::string_view bytes) noexcept {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void Painter::flush(int fd) {
    writeAll(fd, out_);
    out_.clear();
}

} // namespace host
