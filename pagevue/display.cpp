#include "pagevue/display.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/bios/bios.h"
#include "host/video/video.h"
#include "pagevue/con.h"
#include "pagevue/graphtext.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

namespace pagevue {

Display disp;
BlockTable blocktable;

namespace {

const DisplayType kTypes[] = {
    {kCGA, "CGA", 1, 4, 0x06, 80, 200, 0xB800, Layout::TwoBanks},
    {kMCGA, "MCGA", 2, 4, 0x06, 80, 200, 0xB800, Layout::TwoBanks},
    {kEGA, "EGA", 3, 1, 0x10, 80, 350, 0xA000, Layout::Linear},
    {kEGA64, "EGA64", 2, 5, 0x11, 80, 480, 0xA000, Layout::Linear},
    {kEGAMONO, "EGAMONO", 5, 3, 0x0F, 80, 350, 0xA000, Layout::Linear},
    {kHERCMONO, "HERCMONO", 7, 0, 0x00, 90, 348, 0xB000, Layout::FourBanks},
    {kVGA, "VGA", 9, 1, 0x10, 80, 350, 0xA000, Layout::Linear},
};

constexpr int kMaxScreenRows = 1024;
constexpr int kBufferBytes = kMaxRowBytes;

uint8_t* rows[kMaxScreenRows];
uint8_t blank[kBufferBytes];

// What the last drawing showed, for reusing its rows.
struct Last {
    int zoom = 0; // 0: nothing reusable
    int top = 0, bottom = 0, visible = 0;
    bool resumeknown = false;
    uint32_t resume = 0;
    RunState resumerun;
} last;

RunState entryrun[256]; // pending run at each block entry (a run may cross into a block)
uint32_t pagestart = 0, pagedata = 0;
bool scanning = false;

int floordiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

uint8_t* decodeshown(int width) {
    return disp.inverted ? source.decoderowinv(width) : source.decoderow(width);
}

void drawrow(int r, const uint8_t* data) {
    uint8_t* out = rowaddress(r);
    int n = std::clamp(std::min(disp.Ws, disp.W), 0, disp.Ws);
    std::memcpy(out, data + disp.X, size_t(n));
    std::memset(out + n, 0, size_t(disp.Ws - n));
}

// Output bit tables of the reductions by 2 and 4 that depend on the previous output bit:
// entry [previous][source byte] = output bits in the low bits, the new previous bit above them.
uint8_t reduce2[2][256], reduce4[2][256];
uint8_t majority3[8];
bool tablesmade = false;

void maketables() {
    for (int prev = 0; prev < 2; ++prev) {
        for (int b = 0; b < 256; ++b) {
            int p = prev, out = 0;
            for (int i = 0; i < 4; ++i) {
                int x = (b >> (7 - 2 * i)) & 1, y = (b >> (6 - 2 * i)) & 1;
                p = (x + y + (1 - p)) >= 2;
                out = out << 1 | p;
            }
            reduce2[prev][b] = uint8_t(out | p << 4);
            p = prev, out = 0;
            for (int i = 0; i < 2; ++i) {
                int ones = __builtin_popcount((b >> (4 - 4 * i)) & 0xF);
                p = (ones + (1 - p)) >= 3;
                out = out << 1 | p;
            }
            reduce4[prev][b] = uint8_t(out | p << 2);
        }
    }
    for (int v = 0; v < 8; ++v) majority3[v] = __builtin_popcount(v) >= 2;
    tablesmade = true;
}

// The highest vertical position. Whole blocks alone stop short of the page's end when it is not a
// whole number of screens, so that position shows the last screenful of rows instead; a page
// only a little taller than the screen gets a second position for its bottom.
int lastposition(int z, int pagerows) {
    int lastblock = blocktable.owned ? blocktable.blocks : pagerows / disp.B - 1;
    int P = std::max(lastblock - (z - 1), 0);
    while (P > 0 && P * disp.B + z * disp.H > pagerows) --P;
    if (P == 0 && pagerows > z * disp.H) P = 1;
    return P;
}

// Vertical rule: the block that a move of n blocks from P lands on.
int verticaltarget(int P, int n, int z, int pagerows) {
    P += n;
    if (P <= 0) return 0;
    return std::min(P, lastposition(z, pagerows));
}

// The top page row shown at position P.
int toprow(int P, int z, int pagerows) {
    if (pagerows > z * disp.H && P == lastposition(z, pagerows)) return pagerows - z * disp.H;
    return P * disp.B;
}

// Puts the reader at page row `row`: from the nearest block entry at or above it.
void seektorow(int row) {
    int rb = source.rowbytes();
    int j = std::min(row / disp.B, blocktable.recorded - 1);
    int from = 0;
    if (j >= 0) {
        pvseek(blocktable.entries[j]);
        setpcxrun(entryrun[j]);
        from = j * disp.B;
    } else {
        pvseek(pagedata);
        setpcxrun({});
    }
    for (int r = from; r < row; ++r) source.skiprow(rb);
}

void decoderows(int from, int to, int z) {
    int rb = source.rowbytes();
    int srcbytes = std::min(rb, kMaxRowBytes);
    for (int i = from; i < to; ++i) {
        const uint8_t* src = decodeshown(rb);
        if (z == 1)
            std::memcpy(rows[i], src, size_t(srcbytes));
        else
            reducerow(src, rows[i], disp.W, z);
        for (int k = 1; k < z; ++k) source.skiprow(rb);
        drawrow(i, rows[i]);
    }
}

void helpbox() {
    // The box is text drawn into the graphics screen by the BIOS; rows 22 to 24 at column 57.
    static const char* const lines[] = {
        "\311\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\273",
        "\272 Press F1 for help    \272",
        "\310\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\274",
    };
    for (int i = 0; i < 3; ++i) graphtext(56, 21 + i, lines[i]);
}

// X, P, T and V for a move; the move already multiplied by the zoom.
void place(int z, int hmove, int vmove, int rb, int pagerows) {
    disp.W = std::min(rb, kMaxRowBytes) / z;
    disp.X += floordiv(hmove * (disp.Ws + 1), 8);
    if (disp.X <= 0) disp.X = 0;
    if (disp.X > disp.W - disp.Ws) disp.X = std::max(disp.W - disp.Ws, 0);
    disp.P = verticaltarget(disp.P, vmove, z, pagerows);
    disp.T = toprow(disp.P, z, pagerows);
    disp.V = disp.T + z * disp.H > pagerows ? std::max((pagerows - disp.T) / z, 0) : disp.H;
}

// The screen below the page blank, the help box, and what the drawing showed.
void finish(int z) {
    for (int i = disp.V; i < disp.H; ++i) drawrow(i, blank);
    last.zoom = z;
    last.top = disp.T;
    last.bottom = disp.T + disp.V * z;
    last.visible = disp.V;
    if (z == 4 && disp.kind.type != kHERCMONO) helpbox();
    video::present();
}

} // namespace

const DisplayType* displaytype(int type) {
    for (const DisplayType& t : kTypes)
        if (t.type == type) return &t;
    return nullptr;
}

int detectdisplay() {
    uint8_t active = 0, alternate = 0;
    if (bios::displayCombination(active, alternate)) {
        switch (active) {
        case 0x01:
            return kHERCMONO;
        case 0x02:
            return kCGA;
        case 0x04:
            return kEGA;
        case 0x05:
            return kEGAMONO;
        case 0x07:
        case 0x08:
        case 0x0A:
        case 0x0B:
        case 0x0C:
            return kVGA;
        default:
            break;
        }
    }
    if (bios::egaInformation() == 0x10) return bios::videoMode() == 7 ? kHERCMONO : kCGA;
    // A monochrome display shows in the equipment word as the 80x25 monochrome start-up mode.
    return (bios::equipmentWord() & 0x30) == 0x30 ? kEGAMONO : kEGA;
}

void setupdisplay(int type, bool pause) {
    int chosen = type == 0 ? detectdisplay() : type;
    const DisplayType* kind = displaytype(chosen);
    if (!kind) die(11, "unknown graph mode");
    disp.kind = *kind;
    disp.Ws = kind->rowbytes;
    disp.H = kind->rows;
    disp.B = (3 * disp.H / 8) / 12 * 12;
    if (pause) {
        textmode();
        con::clear();
        con::box(1, 1, 79, 23);
        con::putat(9, 9,
                   type ? con::format("Graphics driver specified was #%d", type)
                        : std::string("Autodetection of graphics driver specified."),
                   60);
        con::putat(9, 10, con::format("Setting up with graphics driver #%d", kind->driver), 60);
        con::putat(9, 11,
                   kind->driver ? con::format("Graphics driver auto-detected was #%d, graphmode #%d",
                                              kind->driver, kind->graphmode)
                                : con::format("No graphics driver auto-detected -- code= %d", kind->driver),
                   60);
        con::gotoxy(19, 23);
        anykey();
    }
}

uint8_t messageattribute() {
    return disp.kind.type == kEGAMONO ? 0x0F : 0x17;
}

void graphicsmode() {
    if (disp.kind.type == kHERCMONO) {
        static const uint8_t crtc[16] = {0x36, 0x2D, 0x2E, 0x08, 0x5B, 0x02, 0x57, 0x57,
                                         0x02, 0x03, 0,    0,    0,    0,    0,    0};
        video::outPort(0x3BF, 1);
        video::outPort(0x3B8, 2);
        for (int i = 0; i < 16; ++i) {
            video::outPort(0x3B4, uint8_t(i));
            video::outPort(0x3B5, crtc[i]);
        }
        std::memset(video::segment(0xB000), 0, 32768);
        // Five vertical retraces; each wait is bounded so a card whose status never changes
        // cannot hang the program.
        for (int n = 0; n < 5; ++n) {
            for (int i = 0; i < 100000 && !(video::inPort(0x3BA) & 0x80); ++i) {
            }
            for (int i = 0; i < 100000 && (video::inPort(0x3BA) & 0x80); ++i) {
            }
        }
        video::outPort(0x3B8, 0x0A);
    } else {
        bios::setVideoMode(disp.kind.biosmode);
    }
    disp.graphics = true;
}

void textmode() {
    if (disp.graphics && disp.kind.type == kHERCMONO) {
        video::outPort(0x3BF, 0);
        video::outPort(0x3B8, 0x28);
    }
    uint8_t mode = prog.startmode;
    if (!(mode <= 3 || mode == 7)) mode = 3;
    bios::setVideoMode(mode);
    disp.graphics = false;
    con::attribute = messageattribute();
}

uint8_t* rowaddress(int r) {
    uint8_t* base = video::segment(disp.kind.segment);
    switch (disp.kind.layout) {
    case Layout::TwoBanks:
        return base + (r & 1) * 8192 + (r >> 1) * 80;
    case Layout::FourBanks:
        return base + (r & 3) * 8192 + (r >> 2) * 90;
    case Layout::Linear:
        return base + r * 80;
    }
    die(101, "BAD graphmode: %d", disp.kind.graphmode);
}

bool allocscreenbuffer() {
    if (disp.H > kMaxScreenRows) die(200, "I Didn't think there were scrns this big");
    std::memset(blank, 0, sizeof blank);
    for (uint8_t*& r : rows) r = blank;
    for (int i = 0; i < disp.H; ++i) {
        rows[i] = new (std::nothrow) uint8_t[kBufferBytes];
        if (!rows[i]) return false;
        std::memset(rows[i], 0, kBufferBytes);
    }
    return true;
}

void freescreenbuffer() {
    for (uint8_t*& r : rows) {
        if (r != blank) delete[] r;
        r = blank;
    }
}

void resetdisplay() {
    last = Last{};
    blocktable.owned = false;
    blocktable.recorded = 0;
    disp.P = 0;
}

void reducerow(const uint8_t* in, uint8_t* out, int outbytes, int zoom) {
    if (!tablesmade) maketables();
    int prev = 0;
    switch (zoom) {
    case 2:
        for (int i = 0; i < outbytes; ++i) {
            uint8_t a = reduce2[prev][in[2 * i]];
            uint8_t b = reduce2[(a >> 4) & 1][in[2 * i + 1]];
            prev = (b >> 4) & 1;
            out[i] = uint8_t((a & 0x0F) << 4 | (b & 0x0F));
        }
        break;
    case 3:
        for (int i = 0; i < outbytes; ++i) {
            uint32_t v = uint32_t(in[3 * i]) << 16 | uint32_t(in[3 * i + 1]) << 8 | in[3 * i + 2];
            uint8_t o = 0;
            for (int g = 0; g < 8; ++g) o = uint8_t(o << 1 | majority3[(v >> (21 - 3 * g)) & 7]);
            out[i] = o;
        }
        break;
    case 4:
        for (int i = 0; i < outbytes; ++i) {
            uint8_t o = 0;
            for (int k = 0; k < 4; ++k) {
                uint8_t t = reduce4[prev][in[4 * i + k]];
                prev = (t >> 2) & 1;
                o = uint8_t(o << 2 | (t & 3));
            }
            out[i] = o;
        }
        break;
    default:
        std::memcpy(out, in, size_t(outbytes));
        break;
    }
}

int bitmapredraw(int z, int hmove, int vmove) {
    int pagerows = source.rowcount();
    int rb = source.rowbytes();
    place(z, hmove, vmove, rb, pagerows);
    int V = disp.V, T = disp.T, H = disp.H;

    // Rows in the buffer can be reused only when they are the same page rows, which the top at
    // the page's end need not be at zoom 2 to 4.
    bool reusable = last.zoom == z && (T - last.top) % z == 0;
    bool decoded = true;
    if (reusable && T == last.top) {
        // Same rows: the buffer holds them all.
        for (int i = 0; i < V; ++i) drawrow(i, rows[i]);
        decoded = false;
    } else if (reusable && T > last.top && last.bottom > T && last.resumeknown) {
        int k = std::min((last.bottom - T) / z, V);
        std::rotate(rows, rows + (last.visible - k), rows + H);
        for (int i = 0; i < k; ++i) drawrow(i, rows[i]);
        pvseek(last.resume);
        setpcxrun(last.resumerun);
        decoderows(k, V, z);
    } else if (reusable && T < last.top && T + V * z > last.top) {
        int k = std::min({(T + V * z - last.top) / z, V, last.visible});
        std::rotate(rows, rows + (H - (V - k)), rows + H);
        for (int i = V - k; i < V; ++i) drawrow(i, rows[i]);
        seektorow(T);
        decoderows(0, V - k, z);
        last.resumeknown = false;
        decoded = false;
    } else {
        seektorow(T);
        decoderows(0, V, z);
    }
    if (decoded) {
        last.resumeknown = true;
        last.resume = pvtell();
        last.resumerun = pcxrun();
    }
    finish(z);
    if (!blocktable.owned && !scanning) buildblocktable();
    return 1;
}

int forwardredraw(const ForwardPage& page, int z, int hmove, int vmove) {
    // Rows come only from the top down: a move up or a new zoom starts the page again, and a
    // move down goes at most two blocks further than the rows decoded so far.
    bool fresh = vmove < 0 || last.zoom != z;
    if (fresh) {
        page.restart();
        last = Last{};
        disp.P = 0;
        vmove = 0;
    } else {
        vmove = std::min(vmove, 2);
    }
    int pagerows = source.rowcount(), rb = source.rowbytes();
    place(z, hmove, vmove, rb, pagerows);
    int V = disp.V, T = disp.T, H = disp.H;
    if (!fresh && T == last.top) {
        for (int i = 0; i < V; ++i) drawrow(i, rows[i]);
    } else if (!fresh && T > last.top && (T - last.top) % z == 0) {
        int k = std::clamp((last.bottom - T) / z, 0, std::min(V, last.visible));
        std::rotate(rows, rows + (last.visible - k), rows + H);
        for (int i = 0; i < k; ++i) drawrow(i, rows[i]);
        page.resume();
        for (int r = last.bottom; r < T + k * z; ++r) source.skiprow(rb);
        decoderows(k, V, z);
        page.keep();
    } else {
        if (!fresh) page.restart();
        for (int r = 0; r < T; ++r) source.skiprow(rb);
        decoderows(0, V, z);
        page.keep();
    }
    finish(z);
    return 1;
}

int buildblocktable() {
    scanning = true;
    int pagerows = source.rowcount(), rb = source.rowbytes(), B = disp.B;
    pvseek(pagestart);
    setpcxrun({});
    source.readheader(source.handle);
    blocktable.entries[0] = pvtell();
    entryrun[0] = {};
    blocktable.recorded = 1;
    blocktable.owned = false;
    int limit = std::min(pagerows / B, 255);
    int pending = 0; // vertical move in blocks waiting for its block to be scanned

    auto serve = [&](int hmove, int vmove) {
        uint32_t at = pvtell();
        RunState run = pcxrun();
        source.redraw(prog.zoom, hmove, vmove);
        pvseek(at);
        setpcxrun(run);
    };
    auto ready = [&](int moves) {
        int P = verticaltarget(disp.P, moves * prog.zoom, prog.zoom, pagerows);
        return toprow(P, prog.zoom, pagerows) / B < blocktable.recorded;
    };

    uint16_t mask = (prog.events & kEvRotate) ? 0x801F : 0x805F;
    for (int r = 0; r < pagerows; ++r) {
        source.skiprow(rb);
        if ((r + 1) % B == 0 && (r + 1) / B <= limit) {
            int k = (r + 1) / B;
            blocktable.entries[k] = pvtell();
            entryrun[k] = pcxrun();
            blocktable.recorded = k + 1;
        }
        // Keys are looked at after the first row and then every 64 rows: rows go by far faster
        // than keys can come, and a keyboard polled in a tight loop makes its caller wait.
        if (r % 64 == 0) {
            uint16_t ev = readkeys(mask);
            if (ev & (kEvLeave | kEvRotate | kEvPrint | kEvZoom | kEvPage)) {
                scanning = false;
                return -1;
            }
            if (ev & kEvHorizontal) serve(takehdelta() * prog.zoom, 0);
            if (ev & kEvVertical) {
                pending += takevdelta();
                if (!ready(pending)) bios::sound(2000, 100);
            }
        }
        if (pending && ready(pending)) {
            serve(0, pending * prog.zoom);
            pending = 0;
        }
    }
    blocktable.blocks = blocktable.recorded - 1;
    int n = blocktable.recorded;
    if (n + 1 < 256) {
        blocktable.entries[n] = pvtell();
        blocktable.entries[n + 1] = blocktable.entries[0];
    }
    blocktable.owned = true;
    if (pending) serve(0, pending * prog.zoom);
    scanning = false;
    return 0;
}

int hextent() {
    return source.rowbytes() / (disp.Ws + 1) * 8;
}
int vextent() {
    return source.rowcount() / disp.B;
}

void inverse() {
    disp.inverted = !disp.inverted;
    for (int i = 0; i < disp.H; ++i)
        for (int j = 0; j < kBufferBytes; ++j) rows[i][j] = uint8_t(~rows[i][j]);
    for (uint8_t& b : blank) b = uint8_t(~b);
}

int showloaded(dos::Handle handle, int zoom, uint32_t position) {
    pvsetfile(handle);
    pvseek(position);
    resetdisplay();
    if (prog.events & kEvRotate) {
        textmode();
        dos::Handle rotated = source.rotatepage(handle);
        // The rotated copy is a PCX page, whatever the file.
        if (rotated != handle) usepcxrows();
        handle = rotated;
        pvsetfile(handle);
        graphicsmode();
    }
    source.handle = handle;
    pagestart = pvtell();
    setpcxrun({});
    source.readheader(handle);
    if (prog.reopen) return 1;
    pagedata = pvtell();
    if (prog.headerpending) {
        prog.headerpending = false;
        textmode();
        source.showheader(true);
    }
    return source.redraw(zoom, 0, 0);
}

bool steppage(int delta, int lastpage) {
    int page = source.page + delta;
    if (page > lastpage) {
        source.page = int16_t(lastpage);
        return delta == 1;
    }
    if (page < 0) {
        source.page = 0;
        return delta == -1;
    }
    source.page = int16_t(page);
    return false;
}

int pcxshowpage(dos::Handle handle, int zoom, int delta) {
    if (source.page < 0)
        source.page = 0;
    else if (delta != 0)
        return 2;
    return showloaded(handle, zoom, source.offsets[source.page]);
}

int dcxshowpage(dos::Handle handle, int zoom, int delta) {
    if (steppage(delta, source.pagecount - 1)) return 2;
    return showloaded(handle, zoom, source.offsets[source.page]);
}

} // namespace pagevue
