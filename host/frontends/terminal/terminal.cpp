// The screen in a terminal: text with CP437 as Unicode, the 16 colours and blink, graphics frames
// as quadrant block characters, only changed cells and changed attributes written (the painter);
// keys and the mouse decoded from what the terminal sends. ncursesw sets the terminal up and
// gives it back; the painter writes everything shown.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/bios/bios.h"
#include "host/frontends/dump.h"
#include "host/frontends/frontend.h"
#include "host/frontends/palette.h"
#include "host/frontends/picture.h"
#include "host/frontends/psf.h"
#include "host/frontends/terminal/blocks.h"
#include "host/frontends/terminal/graphics.h"
#include "host/frontends/terminal/keydecoder.h"
#include "host/frontends/terminal/painter.h"
#include "host/video/cp437.h"
#include "host/session.h"
#include "host/trace.h"
#include "host/video/video.h"

namespace host {
namespace {

// Set while a program has lent the terminal to a child: the child's last screen is covered by
// the parent's at once, so it is not kept on the normal screen for later.
constexpr const char* kLentVariable = "DOSHOST_TERMINAL_LENT";

using bios::keys::Named;

// How long the rest of an escape sequence may take to arrive before ESC counts as the Esc key.
constexpr int kEscapeMs = 30;

constexpr const char* kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";

volatile sig_atomic_t resized = 0;
void onResize(int) {
    resized = 1;
}

bool utf8Locale() {
    const char* set = nl_langinfo(CODESET);
    return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

// The curses colour of each PC colour 0-7.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class Terminal : public FrontEnd {
public:
    enum class PictureKind { Sixel, Kitty, Braille, Blocks };
    bool start();
    std::string_view name() const override { return "terminal"; }
    void present() override;
    void pollInput(std::vector<InputEvent>& events, int timeoutMs) override;
    bool hasMouse() const override { return true; }
    void tone(unsigned, unsigned) override {
        if (!active_) return;
        painter_->bell();
        painter_->flush(STDOUT_FILENO);
    }
    void release() override;
    void reclaim() override;
    void shutdown() override;
    void emergencyRestore() noexcept override;

private:
    void addTerminfoKeys();
    void handleResize();
    void drawTooSmall(int rows);
    void presentGraphics();
    Look lookOf(uint8_t attribute) const;
    void leave();
    void readInput(std::vector<InputEvent>& events, int timeoutMs);

    SCREEN* screen_ = nullptr;
    std::optional<Painter> painter_;
    termios saved_{};
    bool savedValid_ = false;
    bool active_ = false;
    std::string restore_; // what the emergency restore writes
    enum class Colours { None, Eight, Sixteen } colours_ = Colours::None;
    std::vector<int32_t> drawn_; // character | attribute << 8 of what the terminal shows; -1 unknown
    bool tooSmall_ = false;
    bool graphicsShown_ = false;
    bool lentByParent_ = false; // a child on its parent's terminal
    // The block view of a graphics frame as the terminal shows it: its size and its cells.
    int blockColumns_ = 0, blockLines_ = 0;
    std::vector<char32_t> blocks_;
    KeyDecoder decoder_;
    PictureKind pictureKind_ = PictureKind::Braille;
    bool pictureKindKnown_ = false; // else the terminal is asked at the first frame
    std::vector<InputEvent> typedMeanwhile_;
    bool hungUp_ = false; // the terminal went away and Esc was typed for it
    std::vector<uint8_t> imageShown_; // the frame and its place, as last sent as an image
    void askForGraphics();
    void presentImage(const Frame& frame);
    void leaveGraphics();
};

bool Terminal::start() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    lentByParent_ = std::getenv(kLentVariable) != nullptr;
    // The console's font has no braille; everything else that runs ncursesw in UTF-8 has.
    // DOSHOST_TERMINAL_GRAPHICS names the kind for a terminal whose font lacks it.
    const char* term = std::getenv("TERM");
    const char* kind = std::getenv("DOSHOST_TERMINAL_GRAPHICS");
    if (kind && *kind) {
        static constexpr std::pair<const char*, PictureKind> kKinds[] = {
            {"sixel", PictureKind::Sixel}, {"kitty", PictureKind::Kitty},
            {"braille", PictureKind::Braille}, {"blocks", PictureKind::Blocks}};
        for (const auto& [name, k] : kKinds)
            if (std::strcmp(kind, name) == 0) {
                pictureKind_ = k;
                pictureKindKnown_ = true;
            }
        if (!pictureKindKnown_)
            configurationError(std::string("DOSHOST_TERMINAL_GRAPHICS: unknown kind \"") + kind +
                               "\" (sixel, kitty, braille or blocks)");
    } else if (term && std::strcmp(term, "linux") == 0) {
        pictureKind_ = PictureKind::Blocks;
        pictureKindKnown_ = true;
    }
    std::setlocale(LC_CTYPE, "");
    if (!utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
    savedValid_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
    // Ours before ncurses starts, so it leaves resizing to us.
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) return false;
    raw(); // Ctrl-C is a key (2E03h), not a signal
    noecho();
    nonl();
    keypad(stdscr, FALSE); // sequences are decoded here, Alt and modifiers included
    typeahead(-1);
    leaveok(stdscr, FALSE);
    if (has_colors() && start_color() == OK) colours_ = COLORS >= 16 ? Colours::Sixteen : Colours::Eight;
    addTerminfoKeys();

    for (const char* cap : {"sgr0", "cnorm", "rmcup"})
        if (const char* s = tigetstr(cap); s && s != reinterpret_cast<char*>(-1)) restore_ += s;
    restore_ = std::string(kMouseOff) + restore_;
    active_ = true;
    erase();
    refresh();
    painter_.emplace(TerminalCapabilities::fromTerminfo());
    writeAll(STDOUT_FILENO, kMouseOn);
    return true;
}

void Terminal::addTerminfoKeys() {
    struct Cap {
        const char* name;
        Named key;
        uint8_t modifiers;
    };
    constexpr uint8_t S = bios::kLeftShift, C = bios::kCtrl, A = bios::kAlt;
    static const Cap caps[] = {
        {"kcuu1", Named::Up, 0},     {"kcud1", Named::Down, 0},     {"kcub1", Named::Left, 0},
        {"kcuf1", Named::Right, 0},  {"khome", Named::Home, 0},     {"kend", Named::End, 0},
        {"kpp", Named::PageUp, 0},   {"knp", Named::PageDown, 0},   {"kich1", Named::Insert, 0},
        {"kdch1", Named::Delete, 0}, {"kcbt", Named::Tab, S},       {"kent", Named::Enter, 0},
        {"kri", Named::Up, S},       {"kind", Named::Down, S},      {"kLFT", Named::Left, S},
        {"kRIT", Named::Right, S},   {"kHOM", Named::Home, S},      {"kEND", Named::End, S},
        {"kLFT5", Named::Left, C},   {"kRIT5", Named::Right, C},    {"kUP5", Named::Up, C},
        {"kDN5", Named::Down, C},    {"kHOM5", Named::Home, C},     {"kEND5", Named::End, C},
        {"kPRV5", Named::PageUp, C}, {"kNXT5", Named::PageDown, C}, {"kDC5", Named::Delete, C},
        {"kLFT3", Named::Left, A},   {"kRIT3", Named::Right, A},    {"kUP3", Named::Up, A},
        {"kDN3", Named::Down, A},
    };
    for (const Cap& cap : caps) {
        const char* s = tigetstr(cap.name);
        if (s && s != reinterpret_cast<char*>(-1)) decoder_.addSequence(s, cap.key, cap.modifiers);
    }
    // kf1-kf12 plain, kf13-kf24 with Shift, kf25-kf36 with Ctrl (the xterm layout).
    for (int i = 0; i < 36; ++i) {
        const std::string cap = "kf" + std::to_string(i + 1);
        const char* s = tigetstr(cap.c_str());
        if (!s || s == reinterpret_cast<char*>(-1)) continue;
        const uint8_t mods = i < 12 ? 0 : i < 24 ? S : C;
        decoder_.addSequence(s, static_cast<Named>(static_cast<int>(Named::F1) + i % 12), mods);
    }
}

Look Terminal::lookOf(uint8_t attribute) const {
    const CellLook cell = host::lookOf(attribute, monochromeDisplay());
    Look look;
    look.blink = cell.blink;
    look.underline = cell.underline;
    switch (colours_) {
    case Colours::Sixteen:
        look.foreground = static_cast<int16_t>(kCursesColour[cell.foreground & 7] + (cell.foreground & 8));
        look.background = kCursesColour[cell.background];
        break;
    case Colours::Eight:
        look.foreground = kCursesColour[cell.foreground & 7];
        look.background = kCursesColour[cell.background];
        look.bold = cell.foreground & 8;
        break;
    case Colours::None:
        look.reverse = cell.background != 0;
        look.bold = cell.foreground & 8;
        break;
    }
    return look;
}

void Terminal::drawTooSmall(int rows) {
    painter_->clear();
    const std::string lines[] = {
        "The screen needs a terminal of 80 x " + std::to_string(rows) + ".",
        "This one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ": please enlarge it.",
    };
    for (int i = 0; i < 2; ++i)
        for (size_t c = 0; c < lines[i].size() && static_cast<int>(c) < COLS; ++c)
            painter_->put(i, static_cast<int>(c), lookOf(0x07), static_cast<unsigned char>(lines[i][c]), COLS);
    painter_->showCursor(false);
    painter_->flush(STDOUT_FILENO);
}

void Terminal::handleResize() {
    resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
    painter_->forget();
    painter_->clear();
    tooSmall_ = false; // the cleared terminal is measured again, and told again when too small
    drawn_.assign(drawn_.size(), -1);
    blocks_.clear();
    imageShown_.clear();
    present();
}

// Where a frame pixel lands in the view: column left + x * xScale, line top + y * yScale.
struct ViewMap {
    int left = 0, top = 0, columns = 0, lines = 0;
    int xNum = 1, xDen = 1, yNum = 1, yDen = 1;
    int column(int x) const { return left + static_cast<int>(static_cast<long long>(x) * xNum / xDen); }
    int line(int y) const { return top + static_cast<int>(static_cast<long long>(y) * yNum / yDen); }
};

// A cell of the view that shows overlaid text rather than the picture.
constexpr char32_t kTextCell = 0x80000000u;

// The BIOS's text in the frame, laid over a view too coarse to show its glyphs: each run of
// characters whose glyphs the frame still holds is written as text where its first character
// lies, over blanks where the run's glyphs lie. Rows of text that follow each other (a box) stay
// on lines that follow each other.
void overlayText(std::vector<char32_t>& cells, const ViewMap& map, int repeat) {
    video::GraphicsLayout layout;
    if (!video::graphicsLayout(layout)) return;
    const int height = video::graphicsCharHeight();
    const Font& font = cp437Font(height);
    auto held = [&](int column, int row) {
        const uint8_t code = video::graphicsCharacter(column, row);
        if (!code || font.glyphs[code].empty()) return false;
        for (int line = 0; line < height; ++line) {
            const uint8_t* pixels = video::graphicsRow(row * height + line);
            if (!pixels || pixels[column] != font.glyphs[code][static_cast<size_t>(line * font.rowBytes)])
                return false;
        }
        return true;
    };
    auto put = [&](int column, int line, char32_t c) {
        const int x = column - map.left, y = line - map.top;
        if (x >= 0 && y >= 0 && x < map.columns && y < map.lines)
            cells[static_cast<size_t>(y) * map.columns + x] = c | kTextCell;
    };
    struct Run {
        int row, first, last, line;
    };
    std::vector<Run> runs;
    const int columns = std::min(layout.width / 8, video::kGraphicsTextColumns);
    const int rows = std::min(layout.height / height, video::kGraphicsTextRows);
    int groupLine = 0, previousRow = -2;
    for (int row = 0; row < rows; ++row) {
        for (int c = 0; c < columns; ++c) {
            if (!held(c, row)) continue;
            int last = c;
            while (last + 1 < columns && held(last + 1, row)) ++last;
            // Blanks alone are no text: any dark patch matches them, also long after the
            // program drew over what it wrote there.
            bool inked = false;
            for (int k = c; k <= last && !inked; ++k)
                for (uint8_t bits : font.glyphs[video::graphicsCharacter(k, row)]) inked = inked || bits;
            if (!inked) {
                c = last;
                continue;
            }
            if (row > previousRow + 1) groupLine = map.line(row * height * repeat) - row;
            previousRow = row;
            runs.push_back({row, c, last, groupLine + row});
            c = last;
        }
    }
    for (const Run& r : runs)
        for (int line = map.line(r.row * height * repeat); line <= map.line(((r.row + 1) * height) * repeat - 1); ++line)
            for (int column = map.column(r.first * 8); column <= map.column((r.last + 1) * 8 - 1); ++column)
                put(column, line, U' ');
    for (const Run& r : runs)
        for (int c = r.first; c <= r.last; ++c)
            put(map.column(r.first * 8) + (c - r.first), r.line,
                video::cp437ToUnicode(video::graphicsCharacter(c, r.row)));
}

const char* pictureName(Terminal::PictureKind kind) {
    switch (kind) {
    case Terminal::PictureKind::Sixel: return "sixel";
    case Terminal::PictureKind::Kitty: return "kitty";
    case Terminal::PictureKind::Braille: return "braille";
    case Terminal::PictureKind::Blocks: return "blocks";
    }
    return "?";
}

// The terminal is asked once, at the first frame, so that text programs never wait for it.
void Terminal::askForGraphics() {
    pictureKindKnown_ = true;
    const std::string query = graphicsQuery();
    writeAll(STDOUT_FILENO, query);
    std::string received, rest;
    TerminalGraphics found = TerminalGraphics::None;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A terminal answers at once; one over a slow link gets a little longer than a key's escape.
    for (int waited = 0; waited < 500; waited += 10) {
        if (poll(&p, 1, 10) > 0) {
            char bytes[256];
            const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            if (n <= 0) break;
            received.append(bytes, static_cast<size_t>(n));
            if (readGraphicsAnswer(received, found, rest)) break;
        }
    }
    if (!readGraphicsAnswer(received, found, rest)) rest = received;
    if (found == TerminalGraphics::Sixel) pictureKind_ = PictureKind::Sixel;
    if (found == TerminalGraphics::Kitty) pictureKind_ = PictureKind::Kitty;
    decoder_.feed(rest, typedMeanwhile_);
}

void Terminal::leaveGraphics() {
    graphicsShown_ = false;
    imageShown_.clear();
    if (pictureKind_ == PictureKind::Kitty) painter_->raw("\x1b_Ga=d,d=A,q=2\x1b\\");
}

// The frame as the terminal's own image, at the largest whole scale that fits when the terminal
// tells its size in pixels (at 1 otherwise), centred on its cells.
void Terminal::presentImage(const Frame& frame) {
    winsize ws{};
    ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);
    const int cellWidth = COLS > 0 ? ws.ws_xpixel / COLS : 0, cellHeight = LINES > 0 ? ws.ws_ypixel / LINES : 0;
    int scale = 1, columns = COLS, lines = LINES - 1;
    if (cellWidth > 0 && cellHeight > 0) {
        // The last line stays free: an image that reaches it scrolls the screen.
        scale = std::max(1, std::min(ws.ws_xpixel / frame.width, (ws.ws_ypixel - cellHeight) / frame.height));
        columns = (frame.width * scale + cellWidth - 1) / cellWidth;
        lines = (frame.height * scale + cellHeight - 1) / cellHeight;
    } else {
        blockViewSize(COLS, LINES - 1, columns, lines);
    }
    const int left = std::max(0, (COLS - columns) / 2), top = std::max(0, (LINES - 1 - lines) / 2);
    std::vector<uint8_t> now = {static_cast<uint8_t>(scale), static_cast<uint8_t>(left), static_cast<uint8_t>(top),
                                static_cast<uint8_t>(columns), static_cast<uint8_t>(lines)};
    for (const uint8_t* row : frame.rows) {
        if (row)
            now.insert(now.end(), row, row + (frame.width + 7) / 8);
        else
            now.insert(now.end(), static_cast<size_t>((frame.width + 7) / 8), 0);
    }
    if (graphicsShown_ && now == imageShown_) return;
    if (!graphicsShown_ || imageShown_.size() < 5 || !std::equal(now.begin(), now.begin() + 5, imageShown_.begin())) {
        painter_->clear();
        trace(std::string("terminal picture ") + pictureName(pictureKind_) + " " + std::to_string(frame.width) + "x" +
              std::to_string(frame.height) + " at scale " + std::to_string(scale) + ", " + std::to_string(columns) +
              "x" + std::to_string(lines) + " cells at " + std::to_string(left) + "," + std::to_string(top));
    }
    graphicsShown_ = true;
    tooSmall_ = false;
    imageShown_ = std::move(now);
    painter_->showCursor(false);
    painter_->moveCursor(top, left);
    painter_->raw(pictureKind_ == PictureKind::Sixel ? sixelImage(frame, scale) : kittyImage(frame, columns, lines));
    painter_->flush(STDOUT_FILENO);
}

void Terminal::presentGraphics() {
    video::GraphicsLayout layout;
    if (!video::graphicsLayout(layout)) return;
    // The 200-line modes scanned twice, as a monitor shows them.
    const int repeat = scanRepeat(layout);
    Frame frame;
    frame.width = layout.width;
    frame.height = layout.height * repeat;
    frame.rows.resize(static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) frame.rows[y] = video::graphicsRow(y / repeat);
    if (!pictureKindKnown_) askForGraphics();
    if (pictureKind_ == PictureKind::Sixel || pictureKind_ == PictureKind::Kitty) {
        presentImage(frame);
        return;
    }
    ViewMap map;
    std::vector<char32_t> cells;
    if (pictureKind_ == PictureKind::Braille) {
        const int n = brailleReduction(frame, COLS, LINES);
        BrailleView view = brailleView(frame, n);
        map.columns = view.columns;
        map.lines = view.lines;
        map.xDen = 2 * n;
        map.yDen = 4 * n;
        cells = std::move(view.cells);
    } else {
        blockViewSize(COLS, LINES, map.columns, map.lines);
        cells = blockView(frame, map.columns, map.lines);
        map.xNum = map.columns;
        map.xDen = std::max(1, frame.width);
        map.yNum = map.lines;
        map.yDen = std::max(1, frame.height);
    }
    map.left = (COLS - map.columns) / 2;
    map.top = (LINES - map.lines) / 2;
    overlayText(cells, map, repeat);
    if (!graphicsShown_ || map.columns != blockColumns_ || map.lines != blockLines_ || blocks_.size() != cells.size()) {
        painter_->clear();
        graphicsShown_ = true;
        tooSmall_ = false; // the text view checks the size again when it comes back
        blockColumns_ = map.columns;
        blockLines_ = map.lines;
        blocks_.assign(cells.size(), U'\0');
        trace(std::string("terminal picture ") + pictureName(pictureKind_) + " " + std::to_string(map.columns) + "x" +
              std::to_string(map.lines) + " at " + std::to_string(map.left) + "," + std::to_string(map.top) +
              (pictureKind_ == PictureKind::Braille ? ", " + std::to_string(map.xDen / 2) + " pixels a dot" : ""));
    }
    painter_->showCursor(false);
    // Ink as dots on paper: a lit page shows dark dots on a light ground.
    Look picture = lookOf(0x0F);
    if (pictureKind_ == PictureKind::Braille && darkInk(frame)) {
        picture = lookOf(0x70);
        if (colours_ == Colours::Sixteen) picture.background = 15;
    }
    const Look text = lookOf(0x0F);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (blocks_[i] == cells[i]) continue;
        blocks_[i] = cells[i];
        const bool isText = cells[i] & kTextCell;
        painter_->put(map.top + static_cast<int>(i) / map.columns, map.left + static_cast<int>(i) % map.columns,
                      isText ? text : picture, cells[i] & ~kTextCell, COLS);
    }
    painter_->flush(STDOUT_FILENO);
}

void Terminal::present() {
    if (!active_) return;
    if (resized) {
        handleResize();
        return;
    }
    if (!video::textMode()) {
        presentGraphics();
        return;
    }
    if (graphicsShown_) {
        leaveGraphics();
        painter_->clear();
        drawn_.assign(drawn_.size(), -1);
    }
    const int rows = video::textRows();
    if (COLS < video::kColumns || LINES < rows) {
        if (!tooSmall_) {
            tooSmall_ = true;
            drawTooSmall(rows);
        }
        return;
    }
    if (tooSmall_) {
        tooSmall_ = false;
        painter_->clear();
        drawn_.assign(drawn_.size(), -1);
    }
    const size_t cells = static_cast<size_t>(rows) * video::kColumns;
    if (drawn_.size() != cells) drawn_.assign(cells, -1);
    const uint8_t* text = video::textMemory();
    for (size_t i = 0; i < cells; ++i) {
        const int32_t now = text[i * 2] | text[i * 2 + 1] << 8;
        if (drawn_[i] == now) continue;
        drawn_[i] = now;
        painter_->put(static_cast<int>(i / video::kColumns), static_cast<int>(i % video::kColumns),
                      lookOf(text[i * 2 + 1]), video::cp437ToUnicode(text[i * 2]), COLS);
    }
    const video::Cursor& cursor = video::cursor();
    const bool visible = !video::cursorHidden(cursor) && cursor.row < rows && cursor.column < video::kColumns;
    if (visible) painter_->moveCursor(cursor.row, cursor.column);
    painter_->showCursor(visible);
    painter_->flush(STDOUT_FILENO);
}

void Terminal::readInput(std::vector<InputEvent>& events, int timeoutMs) {
    if (hungUp_) {
        // The program asked for keys again after the Esc: nobody can type any more, so it ends
        // as a hang-up ends it (one that ignores the hang-up would otherwise spin forever).
        host::trace("terminal gone");
        host::endProgram(128 + SIGHUP);
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int wait = timeoutMs;
    for (;;) {
        const int r = poll(&p, 1, decoder_.pending() ? kEscapeMs : wait);
        if (r < 0) {
            if (resized) handleResize();
            if (wait != 0) continue;
            return;
        }
        if (r == 0) {
            if (decoder_.pending()) decoder_.flush(events);
            return;
        }
        char bytes[512];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            // The terminal went away: Esc gives the program its own way out.
            InputEvent e;
            e.type = InputEvent::Type::Key;
            e.word = 0x011B;
            events.push_back(e);
            hungUp_ = true;
            return;
        }
        decoder_.feed(std::string_view(bytes, static_cast<size_t>(n)), events);
        if (!decoder_.pending()) return;
        wait = kEscapeMs;
    }
}

void Terminal::pollInput(std::vector<InputEvent>& events, int timeoutMs) {
    if (!active_) return;
    if (!typedMeanwhile_.empty()) {
        events.insert(events.end(), typedMeanwhile_.begin(), typedMeanwhile_.end());
        typedMeanwhile_.clear();
        return;
    }
    if (resized) handleResize();
    readInput(events, timeoutMs);
}

// The pen back to normal and the cursor shown: curses does not know what the painter left.
void Terminal::leave() {
    painter_->raw(kMouseOff);
    painter_->reset();
    painter_->flush(STDOUT_FILENO);
}

void Terminal::release() {
    if (!active_) return;
    leave();
    def_prog_mode();
    endwin();
    active_ = false;
    setenv(kLentVariable, "1", 1);
}

void Terminal::reclaim() {
    if (active_ || !screen_) return;
    if (!lentByParent_) unsetenv(kLentVariable);
    reset_prog_mode();
    active_ = true;
    clearok(curscr, TRUE);
    refresh(); // back on the program's screen, cleared
    painter_->forget();
    drawn_.assign(drawn_.size(), -1);
    blocks_.clear();
    imageShown_.clear();
    writeAll(STDOUT_FILENO, kMouseOn);
    present();
}

void Terminal::shutdown() {
    if (!active_) return;
    active_ = false;
    leave();
    endwin();
    if (savedValid_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    // The last text screen stays readable on the normal screen, as DOS left it standing: a
    // program's closing message or error is not lost with the alternate screen.
    if (video::textMode() && !lentByParent_) {
        const std::string text = screenText();
        const size_t first = text.find_first_not_of('\n');
        const size_t last = text.find_last_not_of('\n');
        if (first != std::string::npos) {
            const std::string shown = text.substr(first, last - first + 1) + "\n";
            writeAll(STDOUT_FILENO, shown);
        }
    }
}

void Terminal::emergencyRestore() noexcept {
    if (!active_) return;
    active_ = false;
    writeAll(STDOUT_FILENO, restore_);
    if (savedValid_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

} // namespace

std::unique_ptr<FrontEnd> makeTerminalFrontEnd() {
    auto t = std::make_unique<Terminal>();
    if (!t->start()) return nullptr;
    return t;
}

} // namespace host
