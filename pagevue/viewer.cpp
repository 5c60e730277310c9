/*
 * Runs the page viewer from start-up to exit. run reads the options, gets an open handle from a
 * name, a descriptor or the fax manager, and loadfile makes it the current file. Keys pass through
 * translate, which records them as event bits and deltas in prog, and keystep then handles one
 * pending event per call by asking source to draw. reporterror sets prog.reopen, which sends run
 * back to the file-name prompt, while die cleans up and ends the program. The display must be set
 * up and its buffer allocated before loadfile draws a page.
 */
#include "pagevue/viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/cas/calls.h"
#include "host/bios/bios.h"
#include "host/session.h"
#include "host/video/video.h"
#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/printer.h"

namespace pagevue {

Program prog;
// When set, die calls this with the exit code in place of ending the process. It has to leave by a
// jump or an exception, since die goes on to std::exit if it returns.
void (*dieescape)(int) = nullptr;

namespace {

// BIOS scan codes of the keys the viewer knows.
enum : uint8_t {
    kScanHome = 0x47,
    kScanUp = 0x48,
    kScanPgUp = 0x49,
    kScanLeft = 0x4B,
    kScanRight = 0x4D,
    kScanEnd = 0x4F,
    kScanDown = 0x50,
    kScanPgDn = 0x51,
    kScanIns = 0x52,
    kScanDel = 0x53,
    kScanCtrlLeft = 0x73,
    kScanCtrlRight = 0x74,
    kScanCtrlEnd = 0x75,
    kScanCtrlPgDn = 0x76,
    kScanCtrlHome = 0x77,
    kScanCtrlPgUp = 0x84,
};

struct SavedScreen {
    std::vector<uint8_t> cells;
    uint8_t row = 0, column = 0;
    bool kept = false;
} saved;

// Set while die cleans up, so that a second die raised by the clean-up itself ends the process at
// once instead of starting over.
bool dying = false;
// Both the visible width of the name field and the length up to which typing can extend a name.
constexpr int kFieldWidth = 30;

void savescreen() {
    size_t bytes = size_t(video::textRows()) * video::kColumns * 2;
    saved.cells.assign(video::textMemory(), video::textMemory() + bytes);
    bios::cursorPosition(saved.row, saved.column);
    saved.kept = true;
}

void restorescreen() {
    if (!saved.kept) return;
    // The text mode may have a different number of rows now than when the screen was saved; the
    // smaller size keeps the copy inside both buffers.
    size_t bytes = std::min(saved.cells.size(), size_t(video::textRows()) * video::kColumns * 2);
    std::memcpy(video::textMemory(), saved.cells.data(), bytes);
    bios::setCursorPosition(saved.row, saved.column);
}

// The frame both kinds of message are shown in.
void showmessage(const std::string& message) {
    con::clear();
    con::box(1, 1, 79, 23);
    // A long name must not run over the frame: the rest goes on the rows below.
    constexpr size_t kWidth = 64;
    // Thirteen rows, 9 to 21, of 64 characters fit inside the frame, and anything beyond is
    // dropped. A message of 150 characters is split into 64, 64 and 22.
    for (size_t at = 0, row = 9; at < message.size() && row < 22; at += kWidth, ++row) {
        con::gotoxy(13, int(row));
        con::puts(message.substr(at, kWidth));
    }
}

// A delta handed over is gone, and so is the event that announced it.
int16_t take(int16_t& delta, uint16_t event) {
    int16_t d = delta;
    delta = 0;
    prog.events &= uint16_t(~event);
    return d;
}

void flushkeys() {
    uint16_t word;
    while (bios::keyAvailable(word)) bios::readKey();
}

// A key without a character has 0 or E0h in the low byte and its scan code in the high one. The
// scan code must not be 0, because a lone E0h is then an ordinary character.
bool extended(uint16_t key) {
    uint8_t ascii = key & 0xFF;
    return (ascii == 0 || ascii == 0xE0) && (key >> 8) != 0;
}

// Turns one key into state in prog without drawing anything. Relative keys add to the delta still
// waiting, so two Down keys before the next keystep become one move of 4. The jump keys overwrite
// the delta instead. Opposite keys can cancel to 0 and still leave their event set.
void translate(uint16_t key) {
    const bool shift = bios::shiftState() & (bios::kLeftShift | bios::kRightShift);
    const int step = shift ? 1 : 2;
    auto horizontal = [](int delta) {
        prog.hdelta = int16_t(delta);
        prog.events |= kEvHorizontal;
    };
    auto vertical = [](int delta) {
        prog.vdelta = int16_t(delta);
        prog.events |= kEvVertical;
    };
    auto page = [](int delta) {
        prog.pagedelta = int16_t(delta);
        prog.events |= kEvPage;
    };
    auto zoom = [](int delta) {
        prog.zoomdelta = int16_t(delta);
        prog.events |= kEvZoom;
    };
    if (extended(key)) {
        // The extents are asked for when a page has given the source its dimensions; before that
        // the jump keys move by 0.
        const int hext = source.rowbytes ? hextent() : 0, vext = source.rowcount ? vextent() : 0;
        switch (key >> 8) {
        case kScanUp:
            vertical(prog.vdelta - step);
            break;
        case kScanDown:
            vertical(prog.vdelta + step);
            break;
        case kScanLeft:
            horizontal(prog.hdelta - step);
            break;
        case kScanRight:
            horizontal(prog.hdelta + step);
            break;
        case kScanPgUp:
            page(prog.pagedelta - 1);
            break;
        case kScanPgDn:
            page(prog.pagedelta + 1);
            break;
        case kScanHome:
            horizontal(-hext);
            vertical(-vext);
            break;
        case kScanEnd:
            horizontal(-hext);
            vertical(vext);
            break;
        case kScanCtrlLeft:
            horizontal(-hext);
            break;
        case kScanCtrlRight:
            horizontal(hext);
            break;
        case kScanCtrlHome:
            horizontal(hext);
            vertical(-vext);
            break;
        case kScanCtrlEnd:
            horizontal(hext);
            vertical(vext);
            break;
        case kScanCtrlPgDn:
            page(source.pagecount);
            break;
        case kScanCtrlPgUp:
            page(-source.pagecount);
            break;
        default:
            prog.events |= kEvHelp;
            break;
        }
        return;
    }
    switch (key & 0xFF) {
    case 0x1B:
    case 0x03:
        prog.events |= kEvLeave;
        break;
    case '+':
        zoom(prog.zoomdelta - 1);
        break;
    case '-':
    case '_':
        zoom(prog.zoomdelta + 1);
        break;
    case '2':
        // The digits move by one regardless of step, so the keypad gives the fine movement when it
        // yields digits.
        vertical(prog.vdelta + 1);
        break;
    case '8':
        vertical(prog.vdelta - 1);
        break;
    case '4':
        horizontal(prog.hdelta - 1);
        break;
    case '6':
        horizontal(prog.hdelta + 1);
        break;
    // These keypad neighbours of the movement digits are swallowed, because the default case would
    // bring up the help screen.
    case '1':
    case '3':
    case '5':
    case '7':
    case '9':
        break;
    case 'I':
    case 'i':
        prog.events |= kEvInverse;
        break;
    case 'O':
    case 'o':
        prog.events |= kEvOpen;
        break;
    case 'P':
    case 'p':
        prog.events |= kEvPrint;
        break;
    case 'R':
    case 'r':
        // The rotate bit stays set as long as the turned view stands; keystep takes it out of
        // prog.mask so that it does not fire again. A second R therefore clears the bit here and
        // posts a page event, usually with delta 0, whose handling shows the same page upright and
        // puts the bit back in the mask.
        prog.events ^= kEvRotate;
        if (!(prog.events & kEvRotate)) page(prog.pagedelta);
        break;
    default:
        prog.events |= kEvHelp;
        break;
    }
}

// The edit field of the file-name prompt; false when Esc cancels it.
bool editfield(int column, int row, std::string& text) {
    bool insert = true;
    size_t cursor = text.size();
    for (;;) {
        // Once the cursor reaches the field's width the text scrolls so that the cursor sits in
        // the last column: at cursor 35 the window starts at 35 - 30 + 1 = 6, and the cursor is
        // drawn at offset 29.
        size_t first = cursor >= size_t(kFieldWidth) ? cursor - kFieldWidth + 1 : 0;
        con::putat(column, row, std::string_view(text).substr(first, kFieldWidth), kFieldWidth);
        con::gotoxy(column + int(cursor - first), row);
        uint16_t key = bios::readKey();
        uint8_t ascii = key & 0xFF;
        if (extended(key)) {
            switch (key >> 8) {
            // Up and Down accept the name just as Enter does.
            case kScanUp:
            case kScanDown:
                return true;
            case kScanLeft:
                if (cursor > 0) --cursor;
                break;
            case kScanRight:
                if (cursor < text.size()) ++cursor;
                break;
            case kScanEnd:
                cursor = text.size();
                break;
            // Home empties the field, it does not merely move to its start.
            case kScanHome:
                text.clear();
                cursor = 0;
                break;
            case kScanIns:
                insert = !insert;
                break;
            case kScanDel:
                if (cursor < text.size()) text.erase(cursor, 1);
                break;
            default:
                break;
            }
            continue;
        }
        if (ascii == 0x0D) return true;
        if (ascii == 0x1B) {
            text.clear();
            return false;
        }
        if (ascii == 0x08) {
            if (cursor > 0) text.erase(--cursor, 1);
        } else if (ascii >= 32 && ascii <= 126) {
            // Overtyping replaces a character and so works at any length, while inserting stops at
            // 30. A longer name from the command line can be overtyped or shortened here but not
            // extended.
            if (!insert && cursor < text.size()) {
                text[cursor++] = char(ascii);
            } else if (text.size() < size_t(kFieldWidth)) {
                text.insert(cursor++, 1, char(ascii));
            }
        }
    }
}

// Decides whether the prompt accepts a name or asks again. A leading "*" is refused, so files of
// the fax server can be named on the command line but not here.
bool namestarts(const std::string& name) {
    if (name.empty()) return false;
    unsigned char c = static_cast<unsigned char>(name[0]);
    // "/" is a DOS separator as good as "\", so a host path may be typed as it is.
    return c == '\\' || c == '/' || c == '.' || std::isalnum(c);
}

// Swaps .pcx for .dcx and turns any other extension, or none, into .pcx. A dot ahead of the last
// separator belongs to a folder: "a.b/page" becomes "a.b/page.pcx", and "PAGE.PCX" becomes
// "PAGE.dcx".
std::string otherextension(const std::string& name) {
    size_t base = name.find_last_of("\\/:");
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (base != std::string::npos && dot < base)) dot = name.size();
    std::string ext = name.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name.substr(0, dot) + (ext == ".pcx" ? ".dcx" : ".pcx");
}

dos::Handle promptandopen() {
    for (;;) {
        fileprompt();
        // Graphics mode is set before the open because loadfile draws straight after a success. On
        // failure openbyname goes back to text mode and leaves its message for the next prompt to
        // appear over.
        if (!prog.printonly) graphicsmode();
        dos::Handle handle = -1;
        if (openbyname(prog.filename, handle)) return handle;
    }
}

// The page file becomes the open one, its first page shown (or loaded for printing).
void loadfile(dos::Handle handle, int zoom) {
    // The new handle is recorded even if the file turns out not to be a page file, so the next
    // load closes it. Equal handles are left open, since closing the old one would close the new
    // one too.
    if (prog.handle >= 0 && prog.handle != handle) dos::close(prog.handle);
    prog.handle = handle;
    resetdisplay();
    bool nopages = false;
    if (!identify(handle, &nopages)) {
        reporterror(nopages ? "%s is a DCX file without any page" : "%s is not a PCX or DCX file",
                    prog.opened.c_str());
        return;
    }
    pvsetfile(handle);
    pvseek(source.offsets[0]);
    source.readheader(handle);
    // prog.reopen is set by reporterror, so a problem reported while loading stops here before
    // anything is drawn. A caller must clear the flag beforehand, or a good file would not be
    // shown.
    if (prog.reopen || prog.printonly) return;
    source.showpage(handle, zoom, 1);
}

dos::CriticalAnswer critical(const dos::CriticalError& error) {
    // Character devices such as the printer are ignored; their faults show as failed writes.
    return error.drive < 0 ? dos::CriticalAnswer::Ignore : dos::CriticalAnswer::Fail;
}

bool onbreak() {
    die(0, "%s", "");
}

void onsignal(int signal) {
    // die keeps the low eight bits of its code: 999 is 3 * 256 + 231, so the process exits with
    // 231, the number given to setSignalHandler in run.
    die(999, "Exit due to signal # %d", signal);
}

// Reads leading digits and ignores the rest: "12x" gives 12, and no digits give 0. Stopping once
// the value passes 99999 keeps it at 999999 or less, so it cannot overflow.
int number(std::string_view text) {
    int n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + (c - '0');
        if (n > 99999) break;
    }
    return n;
}

// The argument of -b: three decimal numbers separated by "-" or "_", the last one a multiplex
// number.
bool eventfilespec(std::string_view text, int numbers[3]) {
    for (int i = 0; i < 3; ++i) {
        size_t end = i < 2 ? text.find_first_of("-_") : text.size();
        // At most five digits per part, so number() reads each one whole. "12-3-203" gives 12, 3
        // and 203; an empty part or a missing separator is refused.
        if (end == std::string_view::npos || end == 0 || end > 5) return false;
        std::string_view digits = text.substr(0, end);
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        numbers[i] = number(digits);
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    // These limits let run narrow the values to int16_t, uint16_t and uint8_t without changing
    // them.
    return numbers[0] <= 0x7FFF && numbers[1] <= 0xFFFF && numbers[2] <= 0xFF;
}

bool optionis(std::string_view arg, char letter) {
    return arg.size() >= 2 && arg[0] == '-' && std::tolower(static_cast<unsigned char>(arg[1])) == letter;
}

bool isoption(std::string_view arg) {
    // Must list each letter that run handles, or that option would be taken for the file name.
    for (char letter : std::string_view("dlvbkphf"))
        if (optionis(arg, letter)) return true;
    return false;
}

// The plain CAS installation check: a manager answers AL = FFh.
bool casinstalled(uint8_t multiplex) {
    // The number has to be set before the check and before the CAS calls that run makes
    // afterwards, as those do not pass one.
    cas::processConnection().setMultiplex(multiplex);
    return cas::CasManagerInstalled();
}

} // namespace

// Puts the program's state back to its defaults so that run can start again in the same process.
// The saved screen and dieescape are left as they are.
void resetprogram() {
    prog = Program{};
    source = PageSource{};
    disp = Display{};
    dying = false;
    resetwarnings();
    resetprinter();
}

// Does not return to its caller. Code 0 is the quiet exit used for Esc and Ctrl-Break: no tone,
// and an empty message. The message is formatted first, before the clean-up changes any state its
// arguments may point into.
void die(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = con::vformat(format, args);
    va_end(args);
    if (dying) std::_Exit(code & 0xFF);
    dying = true;
    dos::setCriticalHandler(nullptr);
    if (prog.printing) endprinting();
    if (code != 0) bios::sound(1000, 1000);
    freescreenbuffer();
    endrotation();
    if (disp.graphics) textmode(); // the Hercules card leaves graphics through its ports
    bios::setVideoMode(prog.startmode);
    disp.graphics = false;
    restorescreen();
    showmessage(message);
    saved = SavedScreen{};
    con::gotoxy(1, 24);
    // Setting the mode again clears the screen, so a quiet exit leaves no empty message frame
    // behind; with any other code the message stays visible.
    if (code == 0) bios::setVideoMode(prog.startmode);
    if (dieescape) {
        dying = false; // the program goes on
        dieescape(code & 0xFF);
    }
    std::exit(code & 0xFF);
}

// Shows a message in text mode, waits for a key and comes back with prog.reopen set, which is how
// callers learn of the problem. Esc at the wait ends the program through die, so the flag is then
// not reached.
void reporterror(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = con::vformat(format, args);
    va_end(args);
    textmode();
    showmessage(message);
    con::gotoxy(19, 23);
    anykey();
    // run can report a print file it could not create before setupdisplay has chosen a display;
    // there is no graphics mode to return to then, nor when just printing.
    if (disp.kind.type != 0 && !prog.printonly) graphicsmode();
    prog.reopen = true;
}

void anykey() {
    con::puts("\n\nPress any key to continue <ESC to stop>");
    // Keys typed ahead must not dismiss a message nobody has read yet. The second flush, after the
    // key, keeps repeats of it from acting as viewer commands.
    flushkeys();
    uint16_t key = bios::readKey();
    if ((key & 0xFF) == 0x1B) {
        restorescreen();
        die(0, "%s", "");
    }
    flushkeys();
}

// Collects waiting keys without blocking and reports the events that pass the mask. Nothing is
// cleared: events outside the mask stay in prog.events until a later call lets them through, and
// handlers clear the ones they deal with.
uint16_t readkeys(uint16_t mask) {
    uint16_t word;
    while (bios::keyAvailable(word)) translate(bios::readKey());
    return prog.events & (mask ? mask : kDefaultMask);
}

int16_t takehdelta() {
    return take(prog.hdelta, kEvHorizontal);
}

int16_t takevdelta() {
    return take(prog.vdelta, kEvVertical);
}

int16_t takepagedelta() {
    return take(prog.pagedelta, kEvPage);
}

int16_t takezoomdelta() {
    return take(prog.zoomdelta, kEvZoom);
}

// Handles one event per call, in the order of the tests below, and leaves the others pending: with
// a page turn and an inverse both waiting, the page comes first. Returns 0 to leave, otherwise 1
// or what source returned; run sounds a tone on 2.
int keystep() {
    uint16_t ev = readkeys(prog.mask);
    if (!ev) {
        // Nothing to do until the next key: wait for it rather than spin.
        translate(bios::readKey());
        return 1;
    }
    if (ev & kEvLeave) return 0;
    if (ev & kEvOpen) {
        // A new file starts upright, so the rotate bit goes and is allowed through the mask again.
        // The same pair of steps comes with each page turn below.
        prog.events &= uint16_t(~(kEvOpen | kEvRotate));
        prog.mask |= kEvRotate;
        openanother(prog.zoom);
        return 1;
    }
    if (ev & kEvPage) {
        prog.events &= uint16_t(~kEvRotate);
        prog.mask |= kEvRotate;
        int delta = takepagedelta();
        // Movement still waiting was meant for the view being left, so it is taken and thrown
        // away.
        takehdelta();
        takevdelta();
        return source.showpage(prog.handle, prog.zoom, delta);
    }
    if (ev & kEvZoom) {
        // A smaller number is a larger picture, which is why "+" subtracts. Piled-up keys are
        // clamped together: at zoom 3, two "-" ask for 5 and get 4.
        prog.zoom = std::clamp(prog.zoom + takezoomdelta(), 1, 4);
        takehdelta();
        takevdelta();
        return source.redraw(prog.zoom, 0, 0);
    }
    if (ev & (kEvHorizontal | kEvVertical)) {
        // Both directions are taken at once, so a diagonal move costs one redraw. The deltas grow
        // with the zoom: one Down without Shift at zoom 3 passes 2 * 3 = 6.
        int h = takehdelta(), v = takevdelta();
        return source.redraw(prog.zoom, h * prog.zoom, v * prog.zoom);
    }
    if (ev & kEvPrint) {
        textmode();
        int dpi = selectprinter(0);
        if (dpi) {
            con::printf("\n\r\272        Printing at %d dpi: Press <Esc> to terminate", dpi);
            source.printall(prog.handle, dpi);
            // Esc stops the printing, and the leave event it may have left is dropped here, or the
            // next step would end the viewer.
            prog.events &= uint16_t(~(kEvPrint | kEvLeave));
        } else {
            prog.events &= uint16_t(~kEvPrint);
        }
        graphicsmode();
        return source.redraw(prog.zoom, 0, 0);
    }
    if (ev & kEvRotate) {
        // The event stays set but is masked out, which marks the page as turned without showing it
        // again at each step. The delta of 0 stays on the same page.
        prog.mask ^= kEvRotate;
        return source.showpage(prog.handle, prog.zoom, 0);
    }
    if (ev & kEvInverse) {
        inverse();
        prog.events &= uint16_t(~kEvInverse);
        return source.redraw(prog.zoom, 0, 0);
    }
    if (ev & kEvHelp) {
        prog.events &= uint16_t(~kEvHelp);
        helpscreen();
    }
    return 1;
}

void helpscreen() {
    textmode();
    con::clear();
    con::box(1, 1, 79, 23);
    con::putat(38, 1, "\313");
    for (int r = 2; r <= 12; ++r) con::putat(38, r, "\272");
    con::putat(1, 13, "\314" + std::string(77, '\315') + "\271");
    con::putat(38, 13, "\312");
    const char* left[] = {"Left Arrow     Move Left",         "Right Arrow    Move Right",
                          "Up Arrow       Move Up",           "Down Arrow     Move Down",
                          "Home           Upper Left Corner", "End            Lower Left Corner",
                          "Pg Down        View Next Page",    "Pg Up          View Previous Page"};
    // Columns 4 to 37 are filled, stopping just before the divider at 38. The second group of four
    // starts a row lower: rows 4 to 7, then 9 to 12, level with the corner keys on the right.
    for (int i = 0; i < 8; ++i) con::putat(4, (i < 4 ? 4 : 5) + i, left[i], 34); // up to the divider
    con::putat(40, 4, "<CTRL> Left Arrow    Move to Left Edge", 39);
    con::putat(40, 5, "<CTRL> Right Arrow   Move to Right Edge", 39);
    const char* right[] = {"<CTRL> Home          Upper Right Corner",
                           "<CTRL> End           Lower Right Corner", "<CTRL> Pg Down       Last Page",
                           "<CTRL> Pg Up         First Page"};
    for (int i = 0; i < 4; ++i) con::putat(40, 9 + i, right[i], 39);
    const char* keys[] = {"I    Inverse Video",   "O    Open Another DCX Or PCX File",
                          "P    Print All Pages", "R    Rotate Page 180 Degrees",
                          "+    Zoom In",         "-    Zoom Out"};
    for (int i = 0; i < 6; ++i) con::putat(19, 14 + i, keys[i], 48);
    con::putat(19, 21, "Esc or <CTRL> C     Exit (^C exits immediately)", 48);
    con::putat(19, 22, "?                   This help Screen", 48);
    con::gotoxy(19, 23);
    anykey();
    graphicsmode();
    // The text screen replaced the picture, so it is drawn again at the same place.
    source.redraw(prog.zoom, 0, 0);
}

void fileprompt() {
    std::string name;
    do {
        con::box(1, 1, 79, 23);
        con::putat(3, 5, "PLEASE INPUT THE FILE NAME, OR PRESS <ESC> TO QUIT.", 59);
        con::putat(3, 7, "THE CURRENT FILE NAME IS :", 29);
        name = prog.filename;
        // The name is edited in a copy, so prog.filename changes when a usable name is accepted,
        // and a refused one starts over from the current name.
        if (!editfield(30, 7, name)) die(0, "%s", "");
    } while (!namestarts(name));
    prog.filename = name;
}

bool openbyname(const std::string& name, dos::Handle& handle) {
    std::string tried = name;
    for (int retries = 0;; ++retries) {
        dos::Error error = dos::open(tried, dos::kRead, handle);
        if (error == dos::kOk) {
            prog.opened = tried;
            return true;
        }
        // A missing file is tried under up to two other names: "page" leads to page.pcx and then
        // page.dcx, while "page.pcx" leads to page.dcx and back to page.pcx. Other errors are
        // reported at once, as a different extension would not help.
        if (error == dos::kFileNotFound && retries < 2) {
            tried = otherextension(tried);
            continue;
        }
        textmode();
        con::clear();
        const char* text = error == dos::kFileNotFound ? "COULD NOT FIND INPUT FILE %s"
                           : error == dos::kTooManyOpenFiles
                               ? "COULD NOT OPEN INPUT FILE %s (too many open files)"
                           : error == dos::kAccessDenied ? "COULD NOT OPEN INPUT FILE %s (access denied)"
                                                         : "COULD NOT OPEN INPUT FILE file %s";
        con::putat(3, 18, con::format(text, tried.c_str()));
        handle = -1;
        return false;
    }
}

// Replaces the current file with one asked for at the prompt, and returns after a load attempt. A
// file that opens but holds no usable page leaves prog.reopen set, which the loops in run pick up.
void openanother(int zoom) {
    prog.zoom = zoom;
    textmode();
    con::clear();
    dos::Handle handle = promptandopen();
    loadfile(handle, prog.zoom);
}

void usage() {
    textmode();
    con::clear();
    con::box(1, 1, 79, 23);
    con::putat(11, 4, "Usage:  pagevue [options]  filename.EXT");
    con::putat(11, 5, "Where filename must be a DCX or a PCX file");
    con::putat(11, 7, "Options:");
    con::putat(19, 8, "-h           Show PCX header before displaying");
    con::putat(19, 9, "-fprintfile  Printing output is sent to \"printfile\"");
    con::putat(19, 10, "-p           Pause before displaying");
    con::putat(19, 11, "-dn          Display type (n =0 to 9 ) where n is one of");
    const char* types[] = {"0   AutoDetect", "1   CGA",        "2   MCGA",     "3   EGA",        "4   EGA64",
                           "5   EGAMONO",    "6   (NOT USED)", "7   HERCMONO", "8   (NOT USED)", "9   VGA"};
    // Ten types fill rows 13 to 22, the last row inside the frame.
    for (int i = 0; i < 10; ++i) con::putat(33, 13 + i, types[i]);
    prog.events &= uint16_t(~(kEvOpen | kEvRotate));
    con::gotoxy(19, 23);
    anykey();
}

int run(int argc, char** argv) {
    dos::init(argc, argv);
    // The mode and the screen are recorded before anything changes them, since die puts both back.
    prog.startmode = bios::videoMode();
    dos::setCriticalHandler(critical);
    dos::setBreakHandler(onbreak);
    host::setSignalHandler(onsignal, 231);
    savescreen();

    // Options, in any position; -v and -b end the scan. Each of -d, -p and -h present asks for
    // one more argument before the usage screen is skipped.
    bool dgiven = false;
    int khandle = -1;
    bool byname = false, bycas = false;
    std::string printfile, casspec;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionis(arg, 'd')) {
            dgiven = true;
            // -d without a number gives 0, the automatic choice, and numbers above 10 are treated
            // the same way.
            prog.displaytype = number(arg.substr(2));
            if (prog.displaytype > 10) prog.displaytype = 0;
        } else if (optionis(arg, 'l')) {
            // Any number outside 1-8 (0 included) still prints, choosing from the printer menu.
            prog.printonly = number(arg.substr(2));
            if (prog.printonly == 0) prog.printonly = -1;
        } else if (optionis(arg, 'k')) {
            khandle = number(arg.substr(2));
        } else if (optionis(arg, 'p')) {
            prog.pause = true;
        } else if (optionis(arg, 'h')) {
            prog.headerpending = true;
        } else if (optionis(arg, 'f')) {
            printfile = std::string(arg.substr(2));
        } else if (optionis(arg, 'v')) {
            byname = true;
            // The next argument is taken as it stands, so a name that looks like an option can be
            // given after -v.
            if (i + 1 < argc) prog.filename = argv[i + 1];
            break;
        } else if (optionis(arg, 'b')) {
            bycas = true;
            if (i + 1 < argc) casspec = argv[i + 1];
            break;
        }
    }
    if (!byname && !bycas) {
        // The last argument that is not an option wins: "a.pcx -p b.pcx" opens b.pcx.
        for (int i = argc - 1; i >= 1; --i)
            if (!isoption(argv[i])) {
                prog.filename = argv[i];
                break;
            }
    }

    if (!printfile.empty()) {
        dos::Handle handle = -1;
        if (dos::create(printfile, 0, handle) == dos::kOk)
            prog.printstream = handle;
        else
            reporterror("Can't open print file %s", printfile.c_str());
    }
    setupdisplay(prog.displaytype, prog.pause);
    if (!prog.printonly) graphicsmode();

    dos::Handle handle = -1;
    bool prompt = false;
    // "pagevue -p" has argc 2 where 3 are needed and gets the usage screen; "pagevue -p a.pcx" has
    // 3 and goes on.
    if (argc < 2 + int(dgiven) + int(prog.pause) + int(prog.headerpending)) {
        usage();
        prompt = true;
    } else if (prog.reopen) {
        prompt = true;
    } else if (khandle >= 0) {
        handle = dos::Handle(khandle);
        // A number the DOS layer does not know as a handle is adopted as a descriptor of the host;
        // if that fails too, the prompt asks for a name.
        if (dos::hostDescriptor(handle) < 0 && dos::adoptDescriptor(khandle, handle) != dos::kOk)
            prompt = true;
        prog.opened = con::format("File of handle %d", khandle);
    } else if (bycas) {
        int numbers[3] = {0, 0, 0};
        uint8_t multiplex = 0;
        if (!eventfilespec(casspec, numbers)) {
            reporterror("Malformed argument after -b: %s (not EVENT-FILE-MPX)",
                        casspec.c_str());
            prompt = true;
        } else if (multiplex = uint8_t(numbers[2]); !casinstalled(multiplex)) {
            reporterror("No fax manager answers on multiplex number %d", multiplex);
            prompt = true;
        } else {
            int16_t got = -1;
            int16_t result = cas::CasOpenFile(int16_t(numbers[0]), uint16_t(numbers[1]), got);
            // A missing manager leads to the prompt, but a manager that answers and cannot deliver
            // the file ends the program. The \* case below makes the same distinction with its own
            // exit code.
            if (result != 0 || got < 0)
                die(180, "CAS could not open file %d of event %d (error %d)", numbers[1], numbers[0], result);
            handle = got;
            prog.opened = con::format("File %d of event %d", numbers[1], numbers[0]);
        }
    } else if (!prog.filename.empty() && prog.filename[0] == '*') {
        int multiplex = number(dos::getEnv("MPX"));
        // A missing, non-numeric, zero or too large setting falls back to the default number; 300,
        // for one, would not fit in the byte.
        if (multiplex == 0 || multiplex > 255) multiplex = cas::kDefaultMultiplex;
        if (!casinstalled(uint8_t(multiplex))) {
            reporterror("No fax manager answers on multiplex number %d", multiplex);
            prompt = true;
        } else {
            int16_t got = -1;
            int16_t result = cas::CasOpenServerFile(prog.filename, got);
            if (result != 0 || got < 0)
                die(181, "CAS could not open %s (error %d)", prog.filename.c_str(), result);
            handle = got;
            prog.opened = prog.filename;
        }
    } else if (!openbyname(prog.filename, handle)) {
        prompt = true;
    }
    if (prompt) {
        // After a message the prompt comes on a fresh screen; after the usage screen or a name
        // that did not open it comes over what is shown.
        if (prog.reopen || !video::textMode()) {
            textmode();
            con::clear();
        }
        // Cleared before loading, because loadfile takes a set flag as a reason not to draw.
        prog.reopen = false;
        handle = promptandopen();
    }

    if (!allocscreenbuffer()) die(66, "Could not allocate screen buffer.");
    loadfile(handle, prog.zoom);

    if (prog.printonly) {
        // A message about the file leads to the prompt here too, so nothing is printed from a
        // file that is not a page file.
        while (prog.reopen) {
            prog.reopen = false;
            openanother(4);
        }
        // The page is loaded without drawing, then every page goes to the printer chosen.
        source.page = 0;
        // Numbers outside 1 to 8, such as -1 from a bare -l or 9 from -l9, become 0, which brings
        // up the printer menu.
        int number = prog.printonly >= 1 && prog.printonly <= 8 ? prog.printonly : 0;
        int dpi = selectprinter(number);
        if (dpi == 0) die(82, "Printer selection error");
        source.printall(prog.handle, dpi);
    } else {
        for (;;) {
            // Tested ahead of keystep so that no key acts on a file that failed to load. The
            // prompt comes back until a file loads, starting at zoom 4.
            if (prog.reopen) {
                prog.reopen = false;
                openanother(4);
                continue;
            }
            int result = keystep();
            if (result == 0) break;
            if (result == 2) bios::sound(500, 100);
        }
    }

    dos::setCriticalHandler(nullptr);
    // Text mode comes before the start mode is set, for the same Hercules reason as in die. A
    // print run did not enter graphics for viewing, so it skips both steps.
    if (!prog.printonly) textmode();
    dos::close(prog.handle);
    freescreenbuffer();
    endrotation();
    if (!prog.printonly) bios::setVideoMode(prog.startmode);
    return 0;
}

} // namespace pagevue
