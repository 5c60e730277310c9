// What the terminal front end writes: cells at positions in a look, the cursor, a clear, raw
// bytes (pictures). It remembers what the terminal's pen is and where its cursor stands, so an
// update writes only the changes of attribute and the moves it needs, with the terminal's own
// sequences from terminfo. The pen stays as the last cell left it between updates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct Look {
    int16_t foreground = -1, background = -1; // terminal colour numbers; -1 the terminal's default
    bool bold = false, blink = false, underline = false, reverse = false;
    bool operator==(const Look&) const = default;
};

// The sequences a painter uses; empty where the terminal has none.
struct TerminalCapabilities {
    std::string cup, setaf, setab, sgr0, bold, blink, smul, rmul, rev, clear, civis, cnorm, bel;
    static TerminalCapabilities fromTerminfo(); // of the terminal set up by curses
};

// Writes all of `bytes` to `fd`, going on after a write a signal (a resize) cut short; gives up
// when the terminal is gone. Safe in an emergency: it only calls write.
void writeAll(int fd, std::string_view bytes) noexcept;

class Painter {
public:
    explicit Painter(TerminalCapabilities caps) : caps_(std::move(caps)) {}

    // The terminal's pen and cursor are not known (at start, after a child program or a resize).
    void forget();
    void clear();
    // `columns`: the terminal's width, for the cursor's place after the last column.
    void put(int row, int column, const Look& look, char32_t character, int columns);
    void moveCursor(int row, int column);
    void showCursor(bool visible);
    void bell();
    // The normal pen and the cursor shown, for whoever writes on the terminal next.
    void reset();
    void raw(std::string_view bytes);

    const std::string& pending() const { return out_; }
    // Writes what is pending to `fd`.
    void flush(int fd);

private:
    void moveTo(int row, int column);
    void setLook(const Look& look);

    TerminalCapabilities caps_;
    std::string out_;
    bool penKnown_ = false;
    Look pen_;
    int row_ = -1, column_ = -1; // -1: unknown
    int cursorShown_ = -1;
};

} // namespace host
