#include "pagevue/printer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/bios/bios.h"
#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

namespace pagevue {

namespace {

// The print stream, written through one buffer. The first failed write marks the stream failed:
// every row sent after it fails at once, so a job reports it once and stops.
struct Stream {
    uint8_t buffer[4096];
    size_t used = 0;
    bool failed = false;
} stream;

bool flush() {
    if (stream.failed) return false;
    size_t written = 0;
    if (stream.used &&
        (dos::write(prog.printstream, stream.buffer, stream.used, written) != dos::kOk || written < stream.used))
        stream.failed = true;
    stream.used = 0;
    return !stream.failed;
}

void emit(const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (n > 0 && !stream.failed) {
        if (stream.used == sizeof stream.buffer) flush();
        size_t step = std::min(n, sizeof stream.buffer - stream.used);
        std::memcpy(stream.buffer + stream.used, bytes, step);
        stream.used += step;
        bytes += step;
        n -= step;
    }
}

void emitf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void emitf(const char* format, ...) {
    char text[32];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    emit(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
}

int sent() {
    return stream.failed ? -1 : 1;
}

// The printer device's information word, switched to raw for a job and given back after it.
struct Device {
    bool saved = false;
    uint16_t info = 0;
} device;

void restoredevice() {
    if (device.saved) dos::ioctlSetInfo(prog.printstream, device.info);
    device.saved = false;
}

// The driver of the printer taken.
struct Driver {
    void (*startjob)(int width, int rows, int pages, int dpi) = nullptr;
    void (*endjob)() = nullptr;
    void (*beginpage)() = nullptr;
    void (*endpage)() = nullptr;
    int (*sendrow)(int index, const uint8_t* row) = nullptr;
    int (*printpage)(const PageDescriptor& page) = nullptr;
} driver;

int jobdpi = 0; // the resolution of the job, kept by start job
int lastdpi = 0; // the resolution taken earlier in this run, 0 when none

// Page rows as they are scaled: room for a widened 216-byte row and for what a squeeze reads.
constexpr int kScaled = 336;

// Whether Esc or Ctrl-C asks to stop printing.
bool aborted() {
    return readkeys(kEvLeave) & kEvLeave;
}

// PCL: raster rows of dpi bytes; the compression mode last sent, and the two seed rows of the
// delta mode.
struct Pcl {
    char mode = '0';
    uint8_t seeds[2][300] = {};
    int previous = 0;
} pcl;

void pclstartjob(int, int, int, int dpi) {
    jobdpi = dpi;
    pcl.mode = '0'; // the reset puts the printer back to mode 0
    emit("\033E", 2);
}

void pclendjob() {
    flush();
}

void pclbeginpage() {
    emitf("\033*t%dR", jobdpi);
    emit("\033*r0A", 5);
    // Starting raster graphics clears the printer's seed row, so ours starts clear as well.
    std::memset(pcl.seeds, 0, sizeof pcl.seeds);
    pcl.previous = 0;
}

void pclendpage() {
    emit("\033*rB\f", 5);
}

void setmode(char mode) {
    if (mode == pcl.mode) return;
    emitf("\033*b%cM", mode);
    pcl.mode = mode;
}

int pclplain(int, const uint8_t* row) {
    emitf("\033*b%dW", jobdpi);
    emit(row, size_t(jobdpi));
    return sent();
}

// PackBits of `n` bytes; stops once the code is longer than `limit`.
int packbits(const uint8_t* row, int n, uint8_t* out, int limit) {
    int length = 0;
    for (int i = 0; i < n && length <= limit;) {
        int run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out[length++] = uint8_t(1 - run);
            out[length++] = row[i];
            i += run;
            continue;
        }
        // A literal group ends where three equal bytes begin: a run of two costs as much inside it.
        int start = i;
        while (i < n && i - start < 127 && !(i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2])) ++i;
        out[length++] = uint8_t(i - start - 1);
        std::memcpy(out + length, row + start, size_t(i - start));
        length += i - start;
    }
    return length;
}

// Delta rows: each command a stretch of bytes equal to the seed row (the offset), then 1-8
// changed bytes. Stops once the code reaches `limit`.
int deltarow(const uint8_t* row, const uint8_t* seed, int n, uint8_t* out, int limit) {
    int length = 0, position = 0;
    for (int i = 0; length < limit;) {
        while (i < n && row[i] == seed[i]) ++i;
        if (i >= n) break;
        int count = 0;
        while (i + count < n && count < 8 && row[i + count] != seed[i + count]) ++count;
        int offset = i - position;
        out[length++] = uint8_t((count - 1) << 5 | std::min(offset, 31));
        if (offset >= 31) {
            int rest = offset - 31;
            for (; rest >= 255; rest -= 255) out[length++] = 255;
            out[length++] = uint8_t(rest);
        }
        std::memcpy(out + length, row + i, size_t(count));
        length += count;
        i += count;
        position = i;
    }
    return length;
}

// Room for the longest code a 300-byte row can have before an encoder stops.
uint8_t code[2][640];

int pclpacked(int, const uint8_t* row) {
    int n = jobdpi;
    int packed = packbits(row, n, code[0], n);
    if (packed < n) {
        setmode('2');
        emitf("\033*b%dW", packed);
        emit(code[0], size_t(packed));
    } else {
        setmode('0');
        emitf("\033*b%dW", n);
        emit(row, size_t(n));
    }
    return sent();
}

int pcldelta(int index, const uint8_t* row) {
    int n = jobdpi;
    uint8_t* seed = pcl.seeds[pcl.previous];
    int packed = packbits(row, n, code[0], n);
    int delta = deltarow(row, seed, n, code[1], std::min(packed, n));
    int result;
    if (delta < packed && delta < n) {
        setmode('3');
        emitf("\033*b%dW", delta);
        emit(code[1], size_t(delta));
        result = sent();
    } else {
        result = pclpacked(index, row);
    }
    pcl.previous ^= 1;
    std::memcpy(pcl.seeds[pcl.previous], row, size_t(n));
    return result;
}

uint8_t rowa[kScaled], rowb[kScaled], rowm[kScaled], scratch[kScaled];

// The fax row (complemented) as at most 216 bytes.
int printbytes(const PageDescriptor& page) {
    return std::clamp(page.rowbytes, 0, kMaxRowBytes);
}

// Widened to 3/2 and, when that is wider than the 300-byte raster, squeezed to it.
void scale300(const uint8_t* in, int w, uint8_t* out) {
    std::memset(out, 0, kScaled);
    int ww = w + w / 2;
    if (ww > 300) {
        std::memset(scratch, 0, kScaled);
        widenrow(in, w, scratch);
        squeezerow(scratch, ww, out);
        std::memset(out + 300, 0, kScaled - 300);
    } else {
        widenrow(in, w, out);
        std::memset(out + ww, 0, size_t(kScaled - ww));
    }
}

int pcl300(const PageDescriptor& page) {
    driver.beginpage();
    int n = page.rows, w = printbytes(page);
    int N = n + n / 2;
    int k, limit, e = 0;
    if (n > 2000) {
        e = (n - 2000) + (n - 2000) / 2;
        k = n <= 2200 ? 0 : N;
        limit = n <= 2200 ? 3300 : 3000;
    } else {
        k = n;
        limit = 3300;
    }
    int count = 0, index = 0;
    for (int pair = 0; pair < n / 2; ++pair) {
        if (aborted()) {
            driver.endpage();
            return 1;
        }
        scale300(page.readrow(page.rowbytes), w, rowa);
        scale300(page.readrow(page.rowbytes), w, rowb);
        for (int i = 0; i < 300; ++i) rowm[i] = rowa[i] & rowb[i];
        if (driver.sendrow(index++, rowa) < 1) return -1;
        if (k < 1) {
            k = N / e / 3;
        } else {
            if (driver.sendrow(index++, rowm) < 1) return -1;
            --k;
            ++count;
        }
        if (driver.sendrow(index++, rowb) < 1) return -1;
        count += 2;
        if (count > limit) {
            emit("\f", 1);
            count = 0;
        }
    }
    driver.endpage();
    return 0;
}

int pcl100(const PageDescriptor& page) {
    driver.beginpage();
    int n = page.rows, w = printbytes(page);
    int k = n > 2000 && n <= 2200 ? 0 : n;
    int wb = w / 2;
    for (int row = 0, index = 0; row < n;) {
        if (aborted()) {
            driver.endpage();
            return 1;
        }
        std::memset(scratch, 0, kScaled);
        reducerow(page.readrow(page.rowbytes), scratch, wb, 2);
        page.skiprow(page.rowbytes);
        row += 2;
        std::memset(rowa, 0, kScaled);
        if (wb > 100)
            squeezerow(scratch, wb, rowa);
        else
            std::memcpy(rowa, scratch, size_t(wb));
        std::memset(rowa + 100, 0, kScaled - 100);
        if (driver.sendrow(index++, rowa) < 1) return -1;
        bool was = k < 1;
        --k;
        if (was || k == 0) {
            page.skiprow(page.rowbytes);
            ++row;
            k = n > 2000 ? n / (n - 2000) / 2 - 1 : n;
        }
    }
    driver.endpage();
    return 0;
}

// 8-pin dot-matrix: rows of 120 bytes gathered into bands of 8, one column byte per pixel column
// with the top row on the top pin.
constexpr int kBandBytes = 120, kBandColumns = kBandBytes * 8;
struct Band {
    bool epson = true;
    uint8_t columns[kBandColumns] = {};
    int row = 0;
} band;

void matrixspacing() {
    // Line spacing of 8 dots: Epson in 1/72 inch, the Proprinter in 1/216 inch.
    if (band.epson)
        emit("\033A\b", 3);
    else
        emit("\0333\030", 3);
}

void matrixstartjob(int, int, int, int dpi) {
    jobdpi = std::min(dpi, 130);
    matrixspacing();
}

void matrixbeginpage() {
    band.row = 0;
    std::memset(band.columns, 0, sizeof band.columns);
    matrixspacing();
}

void matrixendpage() {
    if (band.epson)
        emit("\f\033@", 3);
    else
        emit("\f", 1);
}

// The band as sent: one column more after every fifteen (the pair combined: AND on the Epson, OR
// on the Proprinter), so the 120-dpi columns come nearer the page's width; cut to the 960
// columns of the line.
void printband() {
    uint8_t out[kBandColumns];
    int o = 0;
    for (int c = 0; c < kBandColumns && o < kBandColumns; ++c) {
        out[o++] = band.columns[c];
        if (c % 15 == 14 && o < kBandColumns) {
            uint8_t next = c + 1 < kBandColumns ? band.columns[c + 1] : 0;
            out[o++] = band.epson ? uint8_t(band.columns[c] & next) : uint8_t(band.columns[c] | next);
        }
    }
    const uint8_t count[2] = {uint8_t(kBandColumns & 0xFF), uint8_t(kBandColumns >> 8)};
    emit(band.epson ? "\033*\001" : "\033L", band.epson ? 3 : 2);
    emit(count, 2);
    emit(out, sizeof out);
    emit("\r\n", 2);
    band.row = 0;
    std::memset(band.columns, 0, sizeof band.columns);
}

int matrixrow(int, const uint8_t* row) {
    const uint8_t pin = uint8_t(0x80 >> band.row);
    for (int i = 0; i < kBandBytes; ++i) {
        if (!row[i]) continue;
        for (int b = 0; b < 8; ++b)
            if (row[i] & (0x80 >> b)) band.columns[i * 8 + b] |= pin;
    }
    if (++band.row == 8) printband();
    return sent();
}

int matrixpage(const PageDescriptor& page) {
    driver.beginpage();
    int n = page.rows, w = printbytes(page);
    int row = 0;
    // The last rows taken can lie past the page's end: they are blank.
    auto skip = [&](int count) {
        for (int i = 0; i < count; ++i, ++row)
            if (row < n) page.skiprow(page.rowbytes);
    };
    auto send = [&]() {
        std::memset(rowa, 0, kScaled);
        if (row < n) reducerow(page.readrow(page.rowbytes), rowa, w / 2, 2);
        return driver.sendrow(row++, rowa);
    };
    skip(4);
    while (row < n - 4) {
        if (aborted()) {
            driver.endpage();
            return 1;
        }
        skip(1);
        if (send() < 0) return -1;
        skip(2);
        if (send() < 0) return -1;
        skip(2);
        if (send() < 0) return -1;
        skip(1);
    }
    // The rows of a last band that did not fill up are printed too, over blank ones.
    if (band.row > 0) printband();
    driver.endpage();
    return sent() < 0 ? -1 : 0;
}

void matrixendjob() {
    flush();
}

const struct Printer {
    const char* text;
    int dpi;
    int (*sendrow)(int, const uint8_t*);
    bool pcl;
    bool epson;
} kList[kPrinters] = {
    {"%d: HP II @300dots/inch", 300, pclplain, true, false},
    {"%d: HP II @100dots/inch", 100, pclplain, true, false},
    {"%d: HP II Plus @300dots/inch", 300, pclpacked, true, false},
    {"%d: HP II Plus @100dots/inch", 100, pclpacked, true, false},
    {"%d: HP III @300dots/inch", 300, pcldelta, true, false},
    {"%d: HP III @100dots/inch", 100, pcldelta, true, false},
    {"%d: Epson @120dots/inch", 120, matrixrow, false, true},
    {"%d: Proprinter X24 @120dots/inch", 120, matrixrow, false, false},
};

int fill(int number) {
    const Printer& p = kList[number - 1];
    driver.sendrow = p.sendrow;
    if (p.pcl) {
        driver.startjob = pclstartjob;
        driver.endjob = pclendjob;
        driver.beginpage = pclbeginpage;
        driver.endpage = pclendpage;
        driver.printpage = p.dpi == 300 ? pcl300 : pcl100;
        pcl = Pcl{};
    } else {
        band.epson = p.epson;
        driver.startjob = matrixstartjob;
        driver.endjob = matrixendjob;
        driver.beginpage = matrixbeginpage;
        driver.endpage = matrixendpage;
        driver.printpage = matrixpage;
    }
    prog.printerchoice = number;
    lastdpi = p.dpi;
    return p.dpi;
}

// The menu; the number taken, 0 for Esc, or -1 for Enter on 0 with a printer taken before.
int menu() {
    con::clear();
    con::box(1, 1, 79, 23);
    con::putat(15, 6, "Select Printer from list by typing option NUMBER<Enter>");
    for (int i = 0; i < kPrinters; ++i) con::putat(25, 8 + i, con::format(kList[i].text, i + 1));
    con::gotoxy(25, 17);
    con::printf("(%d)\b\b", prog.printerchoice);
    int typed = prog.printerchoice;
    for (;;) {
        uint16_t key = bios::readKey();
        uint8_t ascii = key & 0xFF;
        if (ascii == 0x1B) return 0;
        if (ascii == 0x0D) {
            if (typed >= 1 && typed <= kPrinters) return typed;
            if (typed == 0 && lastdpi) return -1;
            con::printf("%d) You must select a printer or press <Esc>", typed);
            int column, row;
            con::puts("\n");
            con::where(column, row);
            con::gotoxy(25, row);
            con::printf("(%d)\b\b", prog.printerchoice);
            typed = prog.printerchoice;
            continue;
        }
        if (ascii == 0x09 || ascii == ' ' || ascii == 0 || ascii == 0xE0) continue;
        con::puts(std::string(1, char(ascii)) + "\b");
        typed = ascii - '0';
    }
}

} // namespace

int widenrow(const uint8_t* in, int bytes, uint8_t* out) {
    static uint16_t table[256];
    static bool made = false;
    if (!made) {
        for (int b = 0; b < 256; ++b) {
            int bits = 0;
            for (int i = 0; i < 4; ++i) {
                int p = (b >> (7 - 2 * i)) & 1, q = (b >> (6 - 2 * i)) & 1;
                bits = bits << 3 | p << 2 | (p & q) << 1 | q;
            }
            table[b] = uint16_t(bits);
        }
        made = true;
    }
    int n = bytes + bytes / 2;
    for (int i = 0; i + 1 < bytes; i += 2) {
        uint32_t v = uint32_t(table[in[i]]) << 12 | table[in[i + 1]];
        uint8_t* o = out + i / 2 * 3;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    if (bytes % 2) {
        uint16_t v = table[in[bytes - 1]];
        out[n - 1] = uint8_t(v >> 4); // its last 4 bits fall beyond the widened row
    }
    return n;
}

int squeezerow(const uint8_t* in, int bytes, uint8_t* out) {
    uint64_t bits = 0;
    int have = 0, o = 0;
    for (int word = 0; 2 * word < bytes; ++word) {
        uint32_t w = uint32_t(in[2 * word]) << 8 | (2 * word + 1 < bytes ? in[2 * word + 1] : 0);
        int drop = 15 - word % 16; // pixel j of the j-th word, counted from the top bit
        uint32_t kept = (w >> (drop + 1)) << drop | (w & ((1u << drop) - 1));
        bits = bits << 15 | kept;
        have += 15;
        while (have >= 8) {
            out[o++] = uint8_t(bits >> (have - 8));
            have -= 8;
        }
    }
    if (have > 0) out[o++] = uint8_t(bits << (8 - have));
    return o;
}

int selectprinter(int number) {
    dos::Handle out = prog.printstream;
    uint16_t info = 0;
    bool isdevice = dos::ioctlGetInfo(out, info) == dos::kOk && (info & 0x80);
    if (isdevice) {
        bool ready = false;
        if (dos::ioctlOutputReady(out, ready) != dos::kOk || !ready) {
            reporterror("Printer Not Ready");
            return 0;
        }
        device.saved = true;
        device.info = info;
        dos::ioctlSetInfo(out, 0x00A0);
    }
    int taken = number >= 1 && number <= kPrinters ? number : menu();
    if (taken == -1) return lastdpi;
    if (taken == 0) {
        lastdpi = 0;
        restoredevice();
        return 0;
    }
    return fill(taken);
}

void endprinting() {
    if (driver.endpage) driver.endpage();
    flush();
    restoredevice();
    prog.printing = false;
}

int printpages(dos::Handle handle, int dpi, int pages, int jobrows, PageLoader load) {
    const dos::Handle reading = pvhandle();
    const uint32_t position = pvtell();
    const RunState run = pcxrun();
    const PcxHeader header = pcxheader;

    stream = Stream{};
    driver.startjob(dpi * 8, jobrows, pages, dpi);
    prog.printing = true;
    int result = 0;
    for (int page = 0; page < pages && result == 0; ++page) {
        PageDescriptor descriptor;
        pvsetfile(handle);
        load(handle, page, descriptor);
        int column, row;
        con::puts("\n");
        con::where(column, row);
        con::gotoxy(25, row);
        result = driver.printpage(descriptor);
    }
    if (result >= 0) driver.endjob();
    if (result < 0 || stream.failed) reporterror("Print Error, printing terminated");
    restoredevice();
    prog.printing = false;

    pvsetfile(reading);
    pvseek(position);
    setpcxrun(run);
    pcxheader = header;
    return 0;
}

int bitmapprintall(dos::Handle handle, int dpi) {
    auto load = [](dos::Handle h, int page, PageDescriptor& d) {
        pvseek(source.offsets[page]);
        readheader(h);
        d.rowbytes = pcxrowbytes();
        d.rows = pcxrowcount();
        d.readrow = decoderowinv;
        d.skiprow = skiprow;
    };
    return printpages(handle, dpi, std::max<int>(source.pagecount, 1), 2200, load);
}

void resetprinter() {
    lastdpi = 0;
    driver = Driver{};
    device = Device{};
    stream = Stream{};
}

} // namespace pagevue
