#include "pagevue/glue.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/cas/gluefile.h"
#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/printer.h"
#include "pagevue/viewer.h"

namespace pagevue {

GlueHeader glueheader;

namespace {

struct Rectangle {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
} pagerect;

// The file's own page table: the page source keeps the first kMaxPages positions of it, later
// pages are looked up in the file.
dos::Handle gluefile = -1;
uint32_t pagetable = 0;
// The page count field is a signed word holding the index of the last page.
constexpr int kMaxGluePages = 0x7FFF;

// Where decoding stands in the page: the next page row, the band being read, and whether the
// page's opcodes have ended (every row after that is white).
struct Decoding {
    int row = 0;
    int start = 0;     // page row of the band's first row
    int remaining = 0; // band rows not read yet
    int rowlength = 0;
    int left = 0; // in pixels
    int bands = 0;
    bool ended = false;
} decoding;

// The place after the last row drawn, for moving down.
struct Place {
    uint32_t position = 0;
    Decoding decoding;
} kept;

uint8_t row[kRowBuffer];

int16_t be16(const uint8_t* p) {
    return int16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool readat(dos::Handle handle, uint32_t at, void* buffer, size_t n) {
    uint32_t position = 0;
    size_t got = 0;
    return dos::seek(handle, at, dos::kSeekSet, position) == dos::kOk &&
           dos::read(handle, buffer, n, got) == dos::kOk && got == n;
}

uint32_t filesize(dos::Handle handle) {
    uint32_t length = 0;
    dos::fileLength(handle, length);
    return length;
}

GlueHeader parseheader(const uint8_t raw[glue::kPageHeader]) {
    GlueHeader h;
    h.sizecode = be16(raw);
    h.top = std::max(be16(raw + 2), pagerect.top);
    h.left = std::max(be16(raw + 4), pagerect.left);
    h.bottom = std::min(be16(raw + 6), pagerect.bottom);
    h.right = std::min(be16(raw + 8), pagerect.right);
    h.pagecode = uint16_t(raw[10] | raw[11] << 8);
    return h;
}

void resetdecoding() {
    decoding = Decoding{};
}

void skipoperands(uint8_t op) {
    glue::Operands o = glue::operands(op);
    switch (o.kind) {
    case glue::Operands::Fixed:
        pvskip(uint32_t(o.bytes));
        break;
    case glue::Operands::LengthCounted:
        pvskip(std::max(pvgetword() - 2, 0));
        break;
    case glue::Operands::LengthAfter:
        pvskip(pvgetword());
        break;
    case glue::Operands::Forbidden:
        die(o.bytes, "Unexpected glue opcode 0x%02x", op);
    case glue::Operands::Band:
    case glue::Operands::End:
        break;
    }
}

// Reads opcodes up to the next band with rows, or to the page's end. A band that would write
// outside the page ends the program rather than the row buffer.
void findband() {
    for (;;) {
        uint8_t op = pvgetbyte();
        if (op == glue::kEnd) {
            decoding.ended = true;
            return;
        }
        if (op != glue::kBand) {
            skipoperands(op);
            continue;
        }
        uint8_t band[glue::kBandHeader];
        pvreadbytes(band, sizeof band);
        int rowlength = be16(band + glue::kRowLength), left = be16(band + glue::kBandLeft);
        int rows = be16(band + glue::kBandBottom) - be16(band + glue::kBandTop);
        int start = be16(band + glue::kStartRow);
        if (rowlength < 0 || left < 0 || rows < 0 || start < 0 || start + rows > gluerowcount())
            die(10, "Glue band outside the page (rows %d to %d of %d)", start, start + rows, gluerowcount());
        decoding.rowlength = rowlength;
        decoding.left = left;
        decoding.remaining = rows;
        decoding.start = start;
        // Bands that overlap follow each other: the later one starts where the row count is.
        decoding.row = std::min(decoding.row, start);
        ++decoding.bands;
        if (rows > 0) return;
    }
}

// The band's row for the next page row, or false for a white row.
bool bandrow() {
    if (!decoding.ended && decoding.remaining == 0) findband();
    int r = decoding.row++;
    if (decoding.ended || r < decoding.start) return false;
    --decoding.remaining;
    return true;
}

// The file ended inside a band's rows: its rows point outside the file.
void bandended() {
    if (pvended()) die(10, "Glue band runs past the end of the file");
}

// One coded row into the row buffer (raster bits, 1 = black) from the band's left edge.
void decodebandrow() {
    int n = pvgetbyte();
    int at = decoding.left / 8;
    const int limit = std::min(kRowBuffer, at + decoding.rowlength);
    int used = 0;
    while (used < n && at < limit) {
        int8_t control = int8_t(pvgetbyte());
        ++used;
        if (control >= 0) {
            for (int m = 0; m <= control && used < n; ++m, ++used) {
                uint8_t b = pvgetbyte();
                if (at < limit) row[at] = b;
                ++at;
            }
        } else if (used < n) {
            uint8_t b = pvgetbyte();
            ++used;
            int count = std::min(1 - control, std::max(limit - at, 0));
            if (b) std::memset(row + at, b, size_t(count));
            at += 1 - control;
        }
    }
    pvskip(uint32_t(n - used));
    bandended();
}

// Raster rows are 1 for black; the viewer's rows are 1 for white, and printing wants them as
// the raster has them.
uint8_t* decode(bool raster) {
    std::memset(row, 0, sizeof row);
    if (bandrow()) decodebandrow();
    if (!raster)
        for (uint8_t& b : row) b = uint8_t(~b);
    return row;
}

void restart() {
    resetdecoding();
    pvseek(gluepageposition(source.page));
    gluereadheader(source.handle);
}
void keep() {
    kept = {pvtell(), decoding};
}
void resume() {
    pvseek(kept.position);
    decoding = kept.decoding;
}
const ForwardPage kForward = {restart, keep, resume};

void fillglue(dos::Handle handle) {
    source = PageSource{};
    source.handle = handle;
    source.page = -1;
    source.showpage = glueshowpage;
    source.rotatepage = rotatepage;
    source.showheader = glueshowheader;
    source.printall = glueprintall;
}

// The page source reads glue rows (again, after a rotated copy was shown).
void usegluerows() {
    source.redraw = glueredraw;
    source.decoderow = gluedecoderow;
    source.decoderowinv = gluedecoderowinv;
    source.skiprow = glueskiprow;
    source.rowbytes = gluerowbytes;
    source.rowcount = gluerowcount;
    source.readheader = gluereadheader;
}

} // namespace

bool gluerecognise(dos::Handle handle) {
    uint32_t start = 0, ignored = 0;
    dos::seek(handle, 0, dos::kSeekCur, start);
    const int64_t size = filesize(handle), tablelimit = size - int64_t(glue::kTrailer);
    bool found = false;
    uint8_t bytes[glue::kPageHeader];
    if (tablelimit >= 0 && readat(handle, uint32_t(tablelimit), bytes, 4)) {
        int64_t table = int32_t(be32(bytes));
        if (table >= 0 && table <= tablelimit && readat(handle, uint32_t(table), bytes, 4)) {
            int64_t page = int32_t(be32(bytes));
            if (page >= 0 && page <= table && readat(handle, uint32_t(page), bytes, sizeof bytes))
                found = bytes[10] == glue::kPageCode[0] && bytes[11] == glue::kPageCode[1];
        }
    }
    dos::seek(handle, start, dos::kSeekSet, ignored);
    return found;
}

void glueopen(dos::Handle handle) {
    fillglue(handle);
    usegluerows();
    resetdecoding();
    uint8_t head[glue::kFileHeader];
    if (!readat(handle, 0, head, sizeof head)) die(12, "Error reading glue paper & page rectangles");
    const uint8_t* r = head + glue::kPageRectangle;
    pagerect = {be16(r), be16(r + 2), be16(r + 4), be16(r + 6)};

    const int64_t size = filesize(handle), tablelimit = size - int64_t(glue::kTrailer);
    uint8_t bytes[4];
    if (tablelimit < 0 || !readat(handle, uint32_t(tablelimit), bytes, 4)) die(12, "Error reading glue page table");
    const int64_t table = int32_t(be32(bytes));
    if (table < int64_t(glue::kFileHeader) || table > tablelimit) die(12, "Error reading glue page table");
    pvsetfile(handle);
    pvseek(uint32_t(table));
    gluefile = handle;
    pagetable = uint32_t(table);
    int count = 0;
    do {
        if (count == kMaxGluePages) {
            warnpages(kMaxGluePages);
            break;
        }
        if (pvread(bytes, 4) < 4) die(11, "Error reading glue offsets");
        // A page lies between the file header and the table, its header whole.
        int64_t page = int32_t(be32(bytes));
        if (page < int64_t(glue::kFileHeader) || page + int64_t(glue::kPageHeader) > table)
            die(11, "Error reading glue offsets");
        if (count < kMaxPages) source.offsets[count] = uint32_t(page);
        ++count;
    } while (pvtell() < tablelimit);
    source.pagecount = int16_t(count - 1);
    pvseek(source.offsets[0]);
}

uint32_t gluepageposition(int page) {
    if (page < kMaxPages) return source.offsets[page];
    // Checked when the file was opened.
    uint8_t bytes[4];
    if (!readat(gluefile, pagetable + 4 * uint32_t(page), bytes, sizeof bytes))
        die(11, "Error reading glue offsets");
    return be32(bytes);
}

int gluereadheader(dos::Handle handle) {
    if (pvhandle() != handle) pvsetfile(handle);
    uint8_t raw[glue::kPageHeader];
    if (pvread(raw, sizeof raw) < sizeof raw) die(10, "Error reading file");
    glueheader = parseheader(raw);
    return glueheader.pagecode == glue::kPageCodeValue ? 1 : 0;
}

int gluerowbytes() {
    return std::max((glueheader.right - glueheader.left) >> 3, 0);
}
int gluerowcount() {
    return std::max(glueheader.bottom - glueheader.top, 0);
}

uint8_t* gluedecoderow(int) {
    return decode(false);
}
uint8_t* gluedecoderowinv(int) {
    return decode(true);
}
void glueskiprow(int) {
    if (!bandrow()) return;
    pvskip(pvgetbyte());
    bandended();
}

void glueshowheader(bool wait) {
    const GlueHeader& h = glueheader;
    textmode();
    con::clear();
    con::box(1, 1, 79, 23);
    const std::string lines[] = {
        "GLUE PAGE HEADER:",
        con::format("size code  : 0x%02X   (%s0x0A)", unsigned(uint16_t(h.sizecode)), "(ignored by fax service)"),
        con::format("Top        : %d", h.top),
        con::format("Left       : %d", h.left),
        con::format("Bottom     : %d", h.bottom),
        con::format("Right      : %d", h.right),
        con::format("page code  : 0x%04x   (%s 0x%04x)", h.pagecode, "must be ", glue::kPageCodeValue),
    };
    int r = 6;
    for (const std::string& line : lines) con::putat(9, r++, line, 50);
    if (wait) {
        con::gotoxy(19, 23);
        anykey();
        graphicsmode();
    }
}

int glueshowpage(dos::Handle handle, int zoom, int delta) {
    if (steppage(delta, source.pagecount)) return 2;
    usegluerows();
    resetdecoding();
    return showloaded(handle, zoom, gluepageposition(source.page));
}

int glueredraw(int zoom, int hmove, int vmove) {
    return forwardredraw(kForward, zoom, hmove, vmove);
}

int glueprintall(dos::Handle handle, int dpi) {
    // The page shown goes on from where it was after printing.
    const GlueHeader header = glueheader;
    const Decoding shown = decoding;
    auto load = [](dos::Handle h, int page, PageDescriptor& d) {
        resetdecoding();
        pvseek(gluepageposition(page));
        gluereadheader(h);
        d.rowbytes = gluerowbytes();
        d.rows = gluerowcount();
        d.readrow = gluedecoderowinv;
        d.skiprow = glueskiprow;
    };
    printpages(handle, dpi, source.pagecount + 1, 216, load);
    glueheader = header;
    decoding = shown;
    return 0;
}

} // namespace pagevue
