/*
 * Emulates the memory, ports and mode state of a PC video adapter in a single Machine that lives
 * as long as the process. The first access through most entry points powers it on with the adapter
 * of DOSHOST_VIDEO and starts the screen session. Mode sets and port writes only change that
 * state; whether a frame is text or graphics, and where its pixel rows lie, is worked out from it
 * anew at each query. Programs write straight into the buffers through segment pointers, and
 * present asks the front end to show the result.
 */
#include "host/video/video.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "host/dos/dos.h"
#include "host/frontends/frontend.h"
#include "host/session.h"

namespace video {
namespace {

// B000h and B800h overlap as on the PC (B800:0000 is B000:8000), so a Hercules card's second
// graphics page is both. The 32 KiB behind B000h's top stand in for the ROM that follows.
constexpr size_t kMonoOffset = 0x8000;
constexpr size_t kTextRegionBytes = 0x8000;

struct Machine {
    bool started = false;
    Adapter adapter = Adapter::Vga;
    uint8_t mode = 0x03;
    int rows = 25;
    Cursor cursor;
    std::array<uint8_t, kSegmentBytes> a000{};
    // 18000h bytes in all, so that the B800h pointer, 8000h into the buffer, still has a full 64
    // KiB behind it.
    std::array<uint8_t, kSegmentBytes + kMonoOffset> b000{};
    // 6845 of the monochrome card and of the colour card, with their index registers.
    std::array<uint8_t, 32> monoCrtc{}, colourCrtc{};
    // Stored masked to 5 bits, which keeps them inside the 32 registers above.
    uint8_t monoIndex = 0, colourIndex = 0;
    uint8_t herculesMode = 0x08;              // 3B8h: bit 1 graphics, bit 3 video on, bit 7 page 1
    uint8_t herculesConfig = 0x00;            // 3BFh: bit 0 allows graphics, bit 1 maps page 1
    uint8_t cgaMode = 0x29, cgaColour = 0x00; // 3D8h, 3D9h
    // Only its lowest bit is used; it flips at each read of a status port, also when the counter
    // wraps.
    uint8_t statusToggle = 0;
    std::array<uint8_t, 0x40> vgaPorts{}; // 3C0h-3CFh and friends, kept as written
    std::array<uint8_t, kGraphicsTextColumns * kGraphicsTextRows> graphicsText{};
};

Machine& machine() {
    // Never destroyed: the exit work reads the screen after static destructors may have run.
    static Machine* m = new Machine;
    return *m;
}

bool monochrome(Adapter a) {
    return a == Adapter::Mda || a == Adapter::Hercules;
}

// The text values: 50h is 80 columns, 19h is 25 rows, and 0Dh is 14 scan lines per character.
constexpr uint8_t kMdaCrtc[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                  0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00};

Adapter adapterFromEnvironment() {
    const char* v = std::getenv("DOSHOST_VIDEO");
    if (!v || !*v) return Adapter::Vga;
    static constexpr std::pair<const char*, Adapter> kNames[] = {
        {"vga", Adapter::Vga},           {"ega", Adapter::Ega}, {"cga", Adapter::Cga},
        {"mcga", Adapter::Mcga},         {"mda", Adapter::Mda}, {"herc", Adapter::Hercules},
        {"hercules", Adapter::Hercules},
    };
    for (const auto& [name, adapter] : kNames)
        if (dos::asciiEqualNoCase(v, name)) return adapter;
    // This call does not return, so an unknown name needs no fallback adapter.
    host::configurationError("DOSHOST_VIDEO: unknown adapter \"" + std::string(v) +
                             "\" (vga, ega, cga, mcga, mda or herc)");
}

// The gate for setMode. A graphics mode added here also needs its case in graphicsLayout, and
// setMode clears A000h for it unless it gets a branch of its own as 06h has.
bool adapterHasMode(Adapter a, uint8_t m) {
    switch (a) {
    case Adapter::Vga:
        return m == 0x03 || m == 0x06 || m == 0x07 || m == 0x0F || m == 0x10 || m == 0x11 || m == 0x12;
    case Adapter::Ega:
        return m == 0x03 || m == 0x06 || m == 0x07 || m == 0x0F || m == 0x10;
    case Adapter::Mcga:
        return m == 0x03 || m == 0x06 || m == 0x11;
    case Adapter::Cga:
        return m == 0x03 || m == 0x06;
    case Adapter::Mda:
    case Adapter::Hercules:
        return m == 0x07;
    }
    return false;
}

uint8_t* textBase(Machine& m) {
    return m.mode == 0x07 ? m.b000.data() : m.b000.data() + kMonoOffset;
}

// Fills 16384 cells with a space in attribute 07h, well beyond the 2000 of an 80x25 screen, so a
// later switch to 43 or 50 rows uncovers blanks too.
void blankText(Machine& m) {
    uint8_t* t = textBase(m);
    for (size_t i = 0; i < kTextRegionBytes; i += 2) {
        t[i] = 0x20;
        t[i + 1] = 0x07;
    }
}

// The card needs both the permission in 3BFh and the graphics bit in 3B8h. The mode number stays
// 07h meanwhile, so it cannot answer this question.
bool herculesGraphics(const Machine& m) {
    return m.adapter == Adapter::Hercules && (m.herculesConfig & 0x01) && (m.herculesMode & 0x02);
}

// Clearing bit 1 of the mode register is what returns the card to text. The configuration register
// is left alone, so a permission given through 3BFh outlasts a mode set; only powerOn withdraws
// it.
void resetHerculesPorts(Machine& m) {
    m.monoCrtc.fill(0);
    std::memcpy(m.monoCrtc.data(), kMdaCrtc, sizeof kMdaCrtc);
    m.herculesMode = 0x08 | 0x20;
}

// powerOn sets `started` before anything else, so calls back into this layer from setMode or
// startScreenSession do not start it again. A caller that runs powerOn itself first, as the tests
// do, gets no screen session from here.
void startIfNeeded() {
    Machine& m = machine();
    if (m.started) return;
    powerOn(adapterFromEnvironment());
    host::startScreenSession();
}

} // namespace

void powerOn(Adapter a) {
    Machine& m = machine();
    m.started = true;
    m.adapter = a;
    m.a000.fill(0);
    m.b000.fill(0);
    m.colourCrtc.fill(0);
    m.vgaPorts.fill(0);
    m.graphicsText.fill(0);
    m.herculesConfig = 0;
    resetHerculesPorts(m);
    m.cgaMode = 0x29;
    m.cgaColour = 0;
    // Must come after the adapter is stored, because setMode checks the number against it. Each
    // monochrome adapter has 07h and each other one 03h, so this mode set is not refused.
    setMode(monochrome(a) ? 0x07 : 0x03);
}

Adapter adapter() {
    startIfNeeded();
    return machine().adapter;
}

uint8_t* segment(uint16_t seg) {
    startIfNeeded();
    Machine& m = machine();
    switch (seg) {
    case 0xA000:
        return m.a000.data();
    case 0xB000:
        return m.b000.data();
    case 0xB800:
        return m.b000.data() + kMonoOffset;
    default:
        return nullptr;
    }
}

uint8_t* textMemory() {
    startIfNeeded();
    return textBase(machine());
}

uint16_t textSegment() {
    startIfNeeded();
    return machine().mode == 0x07 ? 0xB000 : 0xB800;
}

int textRows() {
    startIfNeeded();
    return machine().rows;
}

uint8_t mode() {
    startIfNeeded();
    return machine().mode;
}

bool setMode(uint8_t requested) {
    Machine& m = machine();
    if (!m.started) startIfNeeded();
    // Bit 7 is a flag and not part of the number: 83h sets mode 03h and keeps the memory.
    const bool keep = (requested & 0x80) != 0;
    const uint8_t number = requested & 0x7F;
    if (!adapterHasMode(m.adapter, number)) return false;
    m.mode = number;
    m.rows = 25;
    // Cleared even when the memory is kept.
    m.graphicsText.fill(0);
    if (m.adapter == Adapter::Hercules) resetHerculesPorts(m);
    m.cursor = Cursor{};
    if (number == 0x07) {
        m.cursor.startLine = 0x0B;
        m.cursor.endLine = 0x0C;
    }
    if (!keep) {
        if (number == 0x03 || number == 0x07) {
            blankText(m);
        } else if (number == 0x06) {
            // 4000h bytes are the two 2000h banks of mode 06h.
            std::memset(m.b000.data() + kMonoOffset, 0, 0x4000);
        } else {
            m.a000.fill(0);
        }
    }
    return true;
}

bool textMode() {
    startIfNeeded();
    const Machine& m = machine();
    return (m.mode == 0x03 || m.mode == 0x07) && !herculesGraphics(m);
}

void setTextRows(int rows) {
    startIfNeeded();
    machine().rows = rows;
}

// Gives the live cursor, not a copy; setMode assigns to it in place, so the reference stays valid.
Cursor& cursor() {
    startIfNeeded();
    return machine().cursor;
}

bool graphicsLayout(GraphicsLayout& layout) {
    startIfNeeded();
    const Machine& m = machine();
    // Resets the caller's layout even when the answer is false.
    layout = GraphicsLayout{};
    if (herculesGraphics(m)) {
        // The geometry is what the 6845 was programmed with: two bytes per character clock,
        // one bank per scan line of a character row.
        const int clocks = m.monoCrtc[1];
        const int charRows = m.monoCrtc[6] & 0x7F;
        const int scanLines = (m.monoCrtc[9] & 0x1F) + 1;
        // Page 1 shows only when the mode register selects it and the configuration maps it;
        // otherwise page 0 is shown.
        layout.segment = (m.herculesMode & 0x80) && (m.herculesConfig & 0x02) ? 0xB800 : 0xB000;
        layout.bytesPerRow = clocks * 2;
        layout.width = layout.bytesPerRow * 8;
        layout.banks = scanLines;
        layout.bankBytes = 0x2000;
        layout.height = charRows * scanLines;
        // Registers programmed to zero give an empty frame, which counts as no layout.
        return layout.width > 0 && layout.height > 0;
    }
    switch (m.mode) {
    case 0x06:
        layout = {640, 200, 0xB800, 2, 0x2000, 80};
        return true;
    case 0x0F:
    case 0x10:
        layout = {640, 350, 0xA000, 1, 0, 80};
        return true;
    case 0x11:
    case 0x12:
        layout = {640, 480, 0xA000, 1, 0, 80};
        return true;
    default:
        return false;
    }
}

const uint8_t* graphicsRow(int y) {
    GraphicsLayout layout;
    // graphicsLayout goes first because it fills in the height, and its success also means at
    // least one bank, so the divisions below are defined.
    if (!graphicsLayout(layout) || y < 0 || y >= layout.height) return nullptr;
    const size_t offset = static_cast<size_t>(y % layout.banks) * layout.bankBytes +
                          static_cast<size_t>(y / layout.banks) * layout.bytesPerRow;
    // A 6845 programmed beyond the page wraps nowhere useful: show nothing rather than read past.
    const size_t limit =
        layout.segment == 0xB000 && machine().adapter == Adapter::Hercules ? 0x8000 : kSegmentBytes;
    if (offset + layout.bytesPerRow > limit) return nullptr;
    return segment(layout.segment) + offset;
}

// A register write takes two steps: 06h to 3B4h selects the register, then 57h to 3B5h stores 87
// rows. Writes to ports the adapter does not have are dropped.
void outPort(uint16_t port, uint8_t value) {
    startIfNeeded();
    Machine& m = machine();
    const bool mono = monochrome(m.adapter);
    switch (port) {
    case 0x3B4:
        if (mono) m.monoIndex = value & 0x1F;
        return;
    case 0x3B5:
        if (mono) m.monoCrtc[m.monoIndex] = value;
        return;
    case 0x3B8:
        if (mono) m.herculesMode = value;
        return;
    case 0x3BF:
        if (m.adapter == Adapter::Hercules) m.herculesConfig = value & 0x03;
        return;
    case 0x3D4:
        if (!mono) m.colourIndex = value & 0x1F;
        return;
    case 0x3D5:
        if (!mono) m.colourCrtc[m.colourIndex] = value;
        return;
    case 0x3D8:
        if (!mono) m.cgaMode = value;
        return;
    case 0x3D9:
        if (!mono) m.cgaColour = value;
        return;
    default:
        if (port >= 0x3C0 && port < 0x3D0 &&
            (m.adapter == Adapter::Vga || m.adapter == Adapter::Ega || m.adapter == Adapter::Mcga))
            m.vgaPorts[port - 0x3C0] = value;
        return;
    }
}

// Ports the adapter lacks, and those not handled here, read as FFh.
uint8_t inPort(uint16_t port) {
    startIfNeeded();
    Machine& m = machine();
    const bool mono = monochrome(m.adapter);
    switch (port) {
    case 0x3B5:
        return mono ? m.monoCrtc[m.monoIndex] : 0xFF;
    case 0x3BA:
        if (!mono) return 0xFF;
        // Horizontal retrace (bit 0) and video (bit 3) always move; only the Hercules card has a
        // vertical retrace bit (bit 7), which is how programs tell it from a plain MDA.
        ++m.statusToggle;
        if (m.adapter == Adapter::Hercules) return (m.statusToggle & 1) ? 0x89 : 0x00;
        return (m.statusToggle & 1) ? 0x09 : 0x00;
    case 0x3D5:
        return mono ? 0xFF : m.colourCrtc[m.colourIndex];
    case 0x3DA:
        if (mono) return 0xFF;
        // Alternating at each read lets a program that polls for either state of the retrace bit
        // go on after two reads at most.
        ++m.statusToggle;
        return (m.statusToggle & 1) ? 0x09 : 0x00;
    default:
        if (port >= 0x3C0 && port < 0x3D0 && !mono && m.adapter != Adapter::Cga)
            return m.vgaPorts[port - 0x3C0];
        return 0xFF;
    }
}

void present() {
    startIfNeeded();
    host::frontEnd().present();
}

void preferWindow() {
    host::preferWindow();
}

int graphicsCharHeight() {
    GraphicsLayout layout;
    if (!graphicsLayout(layout)) return 16;
    // The 348 lines of Hercules graphics fall just short of 350 and so get 8-line cells.
    return layout.height >= 480 ? 16 : layout.height >= 350 ? 14 : 8;
}

// Outside the grid the answer is 0, the same as for a cell without text.
uint8_t graphicsCharacter(int column, int row) {
    if (column < 0 || row < 0 || column >= kGraphicsTextColumns || row >= kGraphicsTextRows) return 0;
    return machine().graphicsText[static_cast<size_t>(row) * kGraphicsTextColumns + column];
}

// Does not start the machine, and powerOn clears the grid, so text stored before the first start
// is lost.
void setGraphicsCharacter(int column, int row, uint8_t code) {
    if (column < 0 || row < 0 || column >= kGraphicsTextColumns || row >= kGraphicsTextRows) return;
    machine().graphicsText[static_cast<size_t>(row) * kGraphicsTextColumns + column] = code;
}

} // namespace video
