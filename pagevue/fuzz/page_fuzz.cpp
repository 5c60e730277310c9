// Fuzz target of the page reading and drawing: a PCX page of any content shown, scrolled at
// every zoom, inverted and rotated. The header is kept recognisable and its size bounded so
// that each input runs quickly; everything else comes from the input as it is.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

using namespace pagevue;

namespace {

struct Setup {
    std::string dir, file;
    Setup() {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        setenv("DOSHOST_CLOCK", "virtual", 1);
        char pattern[] = "/tmp/pagevue-fuzz-XXXXXX";
        dir = mkdtemp(pattern);
        if (chdir(dir.c_str()) != 0) std::abort();
        file = dir + "/page.pcx";
        std::string error;
        bios::input::useScript("{wait 1} {wait 2000000000}", error);
        setupdisplay(kVGA, false);
        if (!allocscreenbuffer()) std::abort();
        graphicsmode();
        // The width warning comes once per run and waits for a key: it is seen here, once.
        std::vector<uint8_t> wide(128, 0);
        wide[0] = 0x0A;
        wide[66] = 0xFF;
        write(wide);
        dos::Handle handle = -1;
        if (dos::open(file, dos::kRead, handle) != dos::kOk) std::abort();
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
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    std::vector<uint8_t> page(data, data + size);
    if (page.size() < 132) page.resize(132, 0);
    page[0] = 0x0A;
    page[2] = 1;
    page[3] = 1;
    page[11] &= 0x01; // at most 512 rows
    page[67] &= 0x01; // rows of at most 511 bytes
    uint8_t controls[4] = {page[128], page[129], page[130], page[131]};

    setup.write(page);
    dos::Handle handle = -1;
    if (dos::open(setup.file, dos::kRead, handle) != dos::kOk) std::abort();
    prog.handle = handle;
    prog.events = 0;
    prog.mask = kInitialMask;
    prog.reopen = false;
    if (identify(handle)) {
        prog.zoom = 1 + controls[0] % 4;
        pvsetfile(handle);
        pvseek(source.offsets[0]);
        source.readheader(handle);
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
    }
    dos::close(handle);
    return 0;
}
