/*
 * Recognises PCX and DCX page files and decodes their run-length rows through one buffered reader.
 * identify checks the first bytes and fills `source` with the functions and page offsets that the
 * viewer and the printer call through. A page is read in order: pvsetfile and pvseek place the
 * reader, readheader fills `pcxheader`, then one decode or skip call consumes each row. The
 * reader, the row buffer and the pending run are shared, so a decoded row lasts only until the
 * next decode, and a caller that interrupts a page must save and restore position and run, as
 * printpages does.
 */
#include "pagevue/pagefile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/glue.h"
#include "pagevue/printer.h"
#include "pagevue/viewer.h"

namespace pagevue {

PageSource source;
PcxHeader pcxheader;

namespace {

// `next` points at the first unread byte of `buffer` and `left` counts the unread ones, so the
// handle's own file position lies `left` bytes ahead of the reader's.
struct Reader {
    dos::Handle handle = -1;
    uint8_t buffer[4096];
    const uint8_t* next = buffer;
    size_t left = 0;
    bool atend = false; // a refill read nothing: no more reads until the next seek
} reader;

// A failed read counts as end of file. `atend` then keeps later calls from touching the file until
// pvseek or pvsetfile clears it.
bool refill() {
    size_t got = 0;
    if (reader.atend || dos::read(reader.handle, reader.buffer, sizeof reader.buffer, got) != dos::kOk) got = 0;
    reader.next = reader.buffer;
    reader.left = got;
    reader.atend = got == 0;
    return got != 0;
}

// Past the end this yields 0xFF, which the row decoder takes as a run of 63 bytes of value 0xFF.
// Rows missing from a truncated file therefore come out white for display, and the decode loops
// still finish.
inline uint8_t getbyte() {
    if (reader.left == 0 && !refill()) return 0xFF;
    --reader.left;
    return *reader.next++;
}

uint8_t row[kRowBuffer];
RunState pending;
bool widthwarned = false;
bool pageswarned = false;

// Bytes are stored low first: BF 06 gives 0x06BF, 1727. Values from 0x8000 up turn negative, which
// usable() relies on to reject them.
int16_t le16(const uint8_t* p) {
    return int16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Consumes `width` bytes of row data; a run crossing the end stays pending.
void skipbytes(int width) {
    int left = width;
    if (pending.count && left > 0) {
        int n = std::min<int>(pending.count, left);
        pending.count = uint8_t(pending.count - n);
        left -= n;
    }
    while (left > 0) {
        uint8_t b = getbyte();
        // Two set top bits mark a run: the low six bits are its length and the next byte its
        // value. A length of 0 consumes both bytes and yields nothing.
        if ((b & 0xC0) == 0xC0) {
            int count = b & 0x3F;
            uint8_t value = getbyte();
            if (count <= left) {
                left -= count;
            } else {
                // With 10 bytes left and a run of 40, 30 stay pending for the next row.
                pending = {uint8_t(count - left), value};
                left = 0;
            }
        } else {
            --left;
        }
    }
}

// Decodes one row into `row`, inverting each byte when Inverse is set. The width is clamped to the
// buffer, and what lies beyond it is still consumed so that the next row starts at the right byte.
template <bool Inverse> uint8_t* decode(int width) {
    const uint8_t flip = Inverse ? 0xFF : 0x00;
    int keep = std::clamp(width, 0, kRowBuffer);
    int pos = 0;
    if (pending.count) {
        // The pending value is kept as read from the file and flipped only here, so plain,
        // inverted and skipped rows can follow one another.
        uint8_t value = pending.value ^ flip;
        int n = std::min<int>(pending.count, keep);
        std::memset(row, value, size_t(n));
        pos = n;
        pending.count = uint8_t(pending.count - n);
        if (pending.count) {
            // The run outlasts the row, so the rest of the buffer takes its value too, and setting
            // `pos` to `keep` bypasses the read loop.
            std::memset(row + pos, value, size_t(kRowBuffer - pos));
            pos = keep;
        }
    }
    while (pos < keep) {
        uint8_t b = getbyte();
        if ((b & 0xC0) == 0xC0) {
            int count = b & 0x3F;
            uint8_t value = getbyte();
            int room = keep - pos;
            if (count <= room) {
                std::memset(row + pos, value ^ flip, size_t(count));
                pos += count;
            } else {
                std::memset(row + pos, value ^ flip, size_t(kRowBuffer - pos));
                // At width 216 with 200 bytes done, a run of 40 fills the remaining 16 and leaves
                // 24 pending.
                pending = {uint8_t(count - room), value};
                pos = keep;
            }
        } else {
            row[pos++] = b ^ flip;
        }
    }
    if (width > kRowBuffer) skipbytes(width - kRowBuffer);
    return row;
}

// Sets up a plain PCX file: one page at offset 0. `pagecount` stays 0, which bitmapprintall counts
// as one page; opendcx overwrites the count and showpage for a multi-page file.
void fillpcx(dos::Handle handle) {
    source = PageSource{};
    source.handle = handle;
    source.page = -1;
    source.pagecount = 0;
    source.offsets[0] = 0;
    source.showpage = pcxshowpage;
    usepcxrows();
    source.rotatepage = rotatepage;
    source.showheader = showheader;
    source.printall = bitmapprintall;
}

// False for a table without any page.
bool opendcx(dos::Handle handle) {
    fillpcx(handle);
    uint32_t position = 0;
    size_t got = 0;
    uint8_t bytes[4];
    dos::seek(handle, 0, dos::kSeekSet, position);
    if (dos::read(handle, bytes, 4, got) != dos::kOk || got < 4) die(10, "Error reading File");
    int count = 0;
    for (;;) {
        if (dos::read(handle, bytes, 4, got) != dos::kOk || got < 4) die(11, "Error reading .DCX offsets");
        uint32_t offset = le32(bytes);
        if (offset == 0) break;
        // Offsets must not descend; equal neighbours pass.
        if (count > 0 && offset < source.offsets[count - 1]) die(12, "Error reading .DCX offsets");
        // Reached with 99 offsets stored and another nonzero one read, which leaves the last entry
        // for the terminating 0.
        if (count == kMaxPages - 1) {
            // The table keeps room for its terminating 0: the pages beyond stay unseen.
            warnpages(kMaxPages - 1);
            break;
        }
        source.offsets[count++] = offset;
    }
    source.offsets[count] = 0;
    if (count == 0) return false;
    source.pagecount = int16_t(count);
    source.showpage = dcxshowpage;
    return true;
}

} // namespace

PcxHeader parsepcxheader(const uint8_t raw[128]) {
    PcxHeader h;
    std::memcpy(h.raw, raw, 128);
    h.manufacturer = raw[0];
    h.version = raw[1];
    h.encoding = raw[2];
    h.bitsPerPixel = raw[3];
    h.xMin = le16(raw + 4);
    h.yMin = le16(raw + 6);
    h.xMax = le16(raw + 8);
    h.yMax = le16(raw + 10);
    h.hRes = le16(raw + 12);
    h.vRes = le16(raw + 14);
    std::memcpy(h.palette, raw + 16, 48);
    h.reserved = raw[64];
    h.planes = raw[65];
    h.bytesPerLine = le16(raw + 66);
    return h;
}

// Builds an uncoloured header with its origin at 0,0. For 216 bytes by 2200 rows, xMax becomes
// 1727 and yMax 2199, since both are inclusive; `put` stores them low byte first, as le16 reads
// them.
void makepcxheader(int bytesPerLine, int rows, uint8_t raw[128]) {
    std::memset(raw, 0, 128);
    raw[0] = 0x0A;
    raw[1] = 5;
    raw[2] = 1;
    raw[3] = 1;
    auto put = [raw](int at, int value) {
        raw[at] = uint8_t(value);
        raw[at + 1] = uint8_t(value >> 8);
    };
    put(8, bytesPerLine * 8 - 1);
    put(10, rows - 1);
    raw[65] = 1;
    put(66, bytesPerLine);
}

void usepcxrows() {
    source.redraw = bitmapredraw;
    source.decoderow = decoderow;
    source.decoderowinv = decoderowinv;
    source.skiprow = skiprow;
    source.rowbytes = pcxrowbytes;
    source.rowcount = pcxrowcount;
    source.readheader = readheader;
}

void warnpages(int shown) {
    if (pageswarned) return;
    pageswarned = true;
    reporterror("Warning: only the first %d pages will display", shown);
}

// The sign tests turn away fields above 32767, which le16 delivers as negative numbers.
bool usable(const PcxHeader& h) {
    return h.manufacturer == 10 && h.encoding == 1 && h.bitsPerPixel == 1 && h.xMin >= 0 && h.yMin >= 0 &&
           h.xMax >= 0 && h.yMax >= 0 && h.hRes >= 0 && h.vRes >= 0 && h.bytesPerLine >= 0;
}

// `source` is replaced as soon as a DCX file is recognised, even when its table proves empty and
// the result is false.
bool identify(dos::Handle handle, bool* nopages) {
    uint32_t start = 0, ignored = 0;
    dos::seek(handle, 0, dos::kSeekCur, start);
    uint8_t head[4];
    size_t got = 0;
    if (dos::read(handle, head, 4, got) != dos::kOk || got < 4) die(10, "Error reading File");
    // The four bytes are given back so that the glue check and later reads start where the caller
    // left the file.
    dos::seek(handle, start, dos::kSeekSet, ignored);
    if (nopages) *nopages = false;
    if (le32(head) == kDcxMagic) {
        if (opendcx(handle)) return true;
        if (nopages) *nopages = true;
        return false;
    }
    if (gluerecognise(handle)) {
        glueopen(handle);
        return true;
    }
    if (head[0] == 0x0A && head[2] == 1 && head[3] == 1) {
        fillpcx(handle);
        return true;
    }
    return false;
}

// Reads from the reader's present position, so the caller seeks to the page first. The file is set
// only when it changes, because pvsetfile would throw away buffered bytes and the pending run.
// Returns 1 for a usable header, 0 otherwise; `pcxheader` is overwritten either way.
int readheader(dos::Handle handle) {
    if (pvhandle() != handle) pvsetfile(handle);
    uint8_t raw[128];
    if (pvread(raw, sizeof raw) < sizeof raw) die(10, "Error reading file");
    pcxheader = parsepcxheader(raw);
    if (pcxheader.bytesPerLine > kMaxRowBytes && !widthwarned) {
        widthwarned = true;
        reporterror("Warning: entire width will not display, image is too wide");
    }
    return usable(pcxheader) ? 1 : 0;
}

int pcxrowbytes() {
    return std::max<int>(pcxheader.bytesPerLine, 0);
}
int pcxrowcount() {
    // yMax is the last row's index, so 2199 means 2200 rows; yMin is not subtracted. The sum is
    // made in int, so 32767 does not overflow.
    return std::max<int>(pcxheader.yMax + 1, 0);
}

// Without `wait` the screen is left in text mode; with it, graphics mode returns after a key.
void showheader(bool wait) {
    const PcxHeader& h = pcxheader;
    textmode();
    con::clear();
    con::box(1, 1, 79, 23);
    // The palette is shown as the text its bytes spell, up to the first NUL.
    std::string palette(reinterpret_cast<const char*>(h.palette),
                        std::find(h.palette, h.palette + 48, 0) - h.palette);
    const std::string lines[] = {
        "PCX HDR:",
        con::format("PCX ID          : 0x%02X   (%s0x0A)", h.manufacturer, "should be "),
        con::format("Version         : %4u   (%s2 or higher)", h.version, "should be "),
        con::format("Encoding method : %4u   (%s1)", h.encoding, "must be "),
        con::format("Bits per pixel  : %4u   (%s1)", h.bitsPerPixel, "must be "),
        con::format("X upper left    : %4d   (%s)", h.xMin, "usually 0"),
        con::format("Y upper left    : %4d   (%s)", h.yMin, "usually 0"),
        con::format("X bottom right  : %4d   (%s1727)", h.xMax, "full page is "),
        con::format("Y bottom right  : %4d   (%s2200)", h.yMax, "full page is "),
        con::format("Disp Horiz Res  : %4d   %s", h.hRes, "(ignored by fax service)"),
        con::format("Disp Vert  Res  : %4d   %s", h.vRes, "(ignored by fax service)"),
        con::format("Palette         : %4s   (%s0)", palette.c_str(), "should be "),
        con::format("Reserved        : %4u   (%s0)", h.reserved, "must be "),
        con::format("# color planes  : %4u   (%s1)", h.planes, "must be "),
        con::format("Width in bytes  : %4d", h.bytesPerLine),
        "Reserved        : 60 bytes,should be 0",
    };
    int r = 6;
    for (const std::string& line : lines) con::putat(9, r++, line.substr(0, 70), 50);
    if (wait) {
        con::gotoxy(19, 23);
        anykey();
        graphicsmode();
    }
}

uint8_t* decoderow(int width) {
    return decode<false>(width);
}
uint8_t* decoderowinv(int width) {
    return decode<true>(width);
}
void skiprow(int width) {
    skipbytes(width);
}
RunState pcxrun() {
    return pending;
}
// Call this after pvsetfile, which clears the pending run.
void setpcxrun(RunState state) {
    pending = state;
}

// The handle's file position is not moved: reading goes on from wherever it stands until pvseek is
// called.
void pvsetfile(dos::Handle handle) {
    reader.handle = handle;
    reader.left = 0;
    reader.atend = false;
    pending = {}; // a run pending from another file means nothing here
}

// Drops the buffered bytes but leaves the pending run alone; printpages restores that separately.
void pvseek(uint32_t offset) {
    uint32_t position = 0;
    dos::seek(reader.handle, offset, dos::kSeekSet, position);
    reader.left = 0;
    reader.atend = false;
}

uint32_t pvtell() {
    uint32_t position = 0;
    dos::seek(reader.handle, 0, dos::kSeekCur, position);
    // The handle has already moved past the whole buffer, so the unread bytes are subtracted: a
    // position of 4096 with 4000 left means 96.
    return position - uint32_t(reader.left);
}

uint8_t pvgetbyte() {
    return getbyte();
}

// Skips by reading through the buffer, and stops quietly at the end of the file.
void pvskip(uint32_t n) {
    while (n > 0) {
        if (reader.left == 0 && !refill()) return;
        size_t step = std::min<size_t>(n, reader.left);
        reader.next += step;
        reader.left -= step;
        n -= uint32_t(step);
    }
}

size_t pvread(void* buffer, size_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (reader.left == 0 && !refill()) break;
        size_t step = std::min(n - done, reader.left);
        std::memcpy(out + done, reader.next, step);
        reader.next += step;
        reader.left -= step;
        done += step;
    }
    return done;
}

void pvreadbytes(void* buffer, size_t n) {
    size_t done = pvread(buffer, n);
    if (done < n) die(1, "Unexpected end of file in pvreadbytes (0x%x, %d)", unsigned(done), int(n - done));
}

uint16_t pvgetword() {
    // The high byte comes first here, unlike in le16: 12 34 gives 0x1234. It is read in its own
    // statement because C++ does not fix the order in which the operands of | are evaluated.
    uint16_t high = getbyte();
    return uint16_t(high << 8 | getbyte());
}

// Having taken exactly the last byte does not count as ended; only a further read that finds
// nothing sets `atend`.
bool pvended() {
    return reader.atend && reader.left == 0;
}

dos::Handle pvhandle() {
    return reader.handle;
}

void resetwarnings() {
    widthwarned = false;
    pageswarned = false;
}

} // namespace pagevue
