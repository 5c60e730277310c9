// Fuzz target of the page reading, drawing and printing. An input that starts with "G" is the
// opcode stream of a glue page (behind a page header of bounded size, with its page table), one
// that starts with "R" is a file as it stands, any other a PCX page whose header is kept
// recognisable and bounded. Each is shown, scrolled at every zoom, inverted, rotated, and glue
// pages printed. A fatal message ends the input, not the process.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cas/gluefile.h"

#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "pagevue/display.h"
#include "pagevue/glue.h"
#include "pagevue/pagefile.h"
#include "pagevue/printer.h"
#include "pagevue/viewer.h"

using namespace pagevue;

namespace {

struct Escape {
    int status;
};
[[noreturn]] void escape(int status) {
    throw Escape{status};
}

void screen() {
    setupdisplay(kVGA, false);
    if (!allocscreenbuffer()) std::abort();
    graphicsmode();
}

constexpr const char* kDosFile = "C:\\PAGE.PCX";

struct Setup {
    std::string dir, file;
    Setup() {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        setenv("DOSHOST_CLOCK", "virtual", 1);
        char pattern[] = "/tmp/pagevue-fuzz-XXXXXX";
        dir = mkdtemp(pattern);
        // The viewer's temporary files go to its DOS drive, a folder of the run's own; the
        // process stays where it was started, so that relative corpus paths still name the corpus.
        setenv("DOSHOST_DRIVES", ("C=" + dir).c_str(), 1);
        file = dir + "/PAGE.PCX";
        std::string error;
        bios::input::useScript("{wait 1} {wait 2000000000}", error);
        dieescape = escape;
        screen();
        // The width warning comes once per run and waits for a key: it is seen here, once.
        std::vector<uint8_t> wide(128, 0);
        wide[0] = 0x0A;
        wide[66] = 0xFF;
        write(wide);
        dos::Handle handle = -1;
        if (dos::open(kDosFile, dos::kRead, handle) != dos::kOk) std::abort();
        pvsetfile(handle);
        readheader(handle);
        dos::close(handle);
    }
    ~Setup() {
        endrotation();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void write(const std::vector<uint8_t>& bytes) const {
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
};


// A glue file of one page: its height from the input, its opcodes the rest of the input.
std::vector<uint8_t> gluefile(const uint8_t* data, size_t size) {
    int rows = size > 0 ? 1 + (data[0] | (size > 1 ? data[1] & 1 : 0) << 8) : 1;
    std::vector<uint8_t> file;
    for (int v : {0, 0, rows, 1728, 0, 0, rows, 1728}) glue::put16(file, v);
    for (int v : {0x0A, 0, 0, rows, 1728}) glue::put16(file, v);
    file.insert(file.end(), std::begin(glue::kPageCode), std::end(glue::kPageCode));
    if (size > 2) file.insert(file.end(), data + 2, data + size);
    uint32_t table = uint32_t(file.size());
    glue::put32(file, glue::kFileHeader);
    glue::put32(file, table);
    return file;
}

std::vector<uint8_t> pcxfile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> page(data, data + size);
    if (page.size() < 132) page.resize(132, 0);
    page[0] = 0x0A;
    page[2] = 1;
    page[3] = 1;
    page[11] &= 0x01; // at most 512 rows
    page[67] &= 0x01; // rows of at most 511 bytes
    return page;
}

// Only pages of bounded size are shown, so that every input runs quickly.
bool bounded() {
    return source.rowcount() <= 600 && source.rowbytes() <= 600;
}

void showandprint(dos::Handle handle, const uint8_t controls[4]) {
    if (!identify(handle)) return;
    prog.zoom = 1 + controls[0] % 4;
    pvsetfile(handle);
    pvseek(source.offsets[0]);
    source.readheader(handle);
    if (!bounded()) return;
    source.showpage(handle, prog.zoom, 1);
    for (int i = 0; i < 6; ++i) {
        int h = int(int8_t(controls[1] + i * 37)) % 40, v = int(int8_t(controls[2] + i * 53)) % 8;
        source.redraw(prog.zoom, h, v * prog.zoom);
    }
    if (controls[3] & 1) {
        inverse();
        source.redraw(prog.zoom, 0, 0);
    }
    if (controls[3] & 2) {
        prog.events |= kEvRotate;
        source.showpage(handle, prog.zoom, 0);
        source.redraw(prog.zoom, 0, 3 * prog.zoom);
        prog.events &= uint16_t(~kEvRotate);
    }
    if (source.printall == glueprintall) {
        dos::open("NUL", dos::kWrite, prog.printstream);
        int dpi = selectprinter(1 + controls[3] / 4 % kPrinters);
        source.printall(handle, dpi);
        dos::close(prog.printstream);
        prog.printstream = dos::kStdprn;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    std::vector<uint8_t> file = size && data[0] == 'G'   ? gluefile(data + 1, size - 1)
                                : size && data[0] == 'R' ? std::vector<uint8_t>(data + 1, data + size)
                                                         : pcxfile(data, size);
    uint8_t controls[4] = {};
    for (size_t i = 0; i < 4 && i + 1 < size; ++i) controls[i] = data[size - 1 - i];

    setup.write(file);
    dos::Handle handle = -1;
    if (dos::open(kDosFile, dos::kRead, handle) != dos::kOk) std::abort();
    prog.handle = handle;
    prog.events = 0;
    prog.mask = kInitialMask;
    prog.reopen = false;
    try {
        showandprint(handle, controls);
    } catch (const Escape&) {
        // The fatal message has put the screen back to text and freed its buffer.
        screen();
    }
    dos::close(handle);
    return 0;
}
