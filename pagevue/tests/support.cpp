/*
 * Makes the input files for the viewer's tests, reads back what the tests compare, and runs the
 * program as a child process. Files go into one temporary folder that is created at first use and
 * removed when the process that made it ends. The byte builders nest: glueband's output is the
 * opcodes of gluepage, whose pages gluefile joins, and pcxfile's output can serve as a page of
 * dcxfile. runpagevue builds a shell command, waits for it and collects the screen and trace files
 * the child left under its own prefix.
 */
#include "pagevue/tests/support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/cas/gluefile.h"
#include "host/bios/input.h"

namespace pvtest {

namespace {

// The host reads its settings at first use: these tests never draw to a terminal, run on the
// virtual clock and trace into their own folder.
const bool hostset = [] {
    // These must be set before the host is first used, so they run during static initialization.
    // path() can be called that early because tempdir() builds its folder on the first call
    // instead of relying on initialization order.
    setenv("DOSHOST_DISPLAY", "headless", 1);
    setenv("DOSHOST_CLOCK", "virtual", 1);
    setenv("DOSHOST_TRACE", path("trace.log").c_str(), 1);
    return true;
}();

struct TempDir {
    std::string name;
    TempDir() {
        char pattern[] = "/tmp/pagevue-test-XXXXXX";
        name = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        // A forked child inherits this object and may run its destructor too; comparing process
        // ids keeps it from deleting the folder the parent is still using.
        if (getpid() == owner) std::filesystem::remove_all(name, ignored);
    }
    pid_t owner = getpid();
};

void le16(std::vector<uint8_t>& v, size_t at, int value) {
    v[at] = uint8_t(value);
    v[at + 1] = uint8_t(value >> 8);
}

void le32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(value >> (8 * i));
}

const char* kPage = R"(%!PS
/Helvetica findfont 28 scalefont setfont
60 730 moveto (FACSIMILE TEST PAGE 1234567890) show
/Times-Roman findfont 14 scalefont setfont
0 1 30 { /i exch def 60 700 i 18 mul sub moveto (The quick brown fox jumps over the lazy dog, line ) show i 3 string cvs show } for
0.5 setlinewidth
0 1 40 { /i exch def 60 i 6 mul add 100 moveto 300 i 5 mul add 150 lineto stroke } for
6 setlinewidth 40 40 moveto 572 752 lineto stroke 40 752 moveto 572 40 lineto stroke
420 60 150 120 rectfill
1 setgray 450 80 90 80 rectfill 0 setgray
0 1 16 { /i exch def 430 i 7 mul add 250 3 100 rectfill } for
showpage
)";

} // namespace

const std::string& tempdir() {
    static TempDir dir;
    return dir.name;
}

std::string path(const std::string& name) {
    return tempdir() + "/" + name;
}

std::string traced() {
    return slurp(path("trace.log"));
}

void writefile(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readfile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string slurp(const std::string& file) {
    std::vector<uint8_t> bytes = readfile(file);
    return {bytes.begin(), bytes.end()};
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    // Callers test for 0, so a shell that did not exit normally must not look like success; it
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool readpbm(const std::string& file, Pbm& pbm) {
    std::vector<uint8_t> d = readfile(file);
    std::string text(d.begin(), d.end());
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    // Comments do not occur in the producers' output.
    in >> pbm.width >> pbm.height;
    if (magic != "P4" || !in) return false;
    // Exactly one whitespace byte separates the height from the raster. Skipping more would
    // swallow raster bytes that happen to have the value of a blank or newline.
    in.get();
    pbm.rowbytes = (pbm.width + 7) / 8;
    size_t start = size_t(in.tellg());
    size_t size = size_t(pbm.rowbytes) * size_t(pbm.height);
    // A short file is refused before the copy, which would otherwise read past its end; extra
    // bytes after the raster are ignored. A bitmap of 1728x1100 needs 216 * 1100 = 237600 bytes of
    // raster.
    if (d.size() < start + size) return false;
    pbm.bits.assign(d.begin() + long(start), d.begin() + long(start + size));
    return true;
}

const Fixtures& fixtures() {
    // The tools run once per process, at the first call. The steps are chained with && because
    // later ones read the files of earlier ones. A failure is reported in the test that made the
    // first call, and later callers get the same partly filled result without another report.
    static Fixtures f = [] {
        Fixtures x;
        std::string ps = path("page.ps");
        writefile(ps, std::vector<uint8_t>(kPage, kPage + std::char_traits<char>::length(kPage)));
        x.fine = path("fine.pcx");
        x.normal = path("normal.pcx");
        x.dcx = path("pages.dcx");
        auto gs = [&](const std::string& res, const std::string& size, const std::string& out) {
            return shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pcxmono -r" + res + " -g" + size +
                         " -sOutputFile=" + out + " " + ps);
        };
        bool ok =
            gs("204x196", "1728x2200", x.fine) == 0 && gs("204x98", "1728x1100", x.normal) == 0 &&
            shell("convert " + x.fine + " " + x.normal + " " + x.dcx) == 0 &&
            shell("pcxtoppm " + x.fine + " | ppmtopgm | pgmtopbm -threshold > " + path("fine.pbm")) == 0 &&
            shell("pcxtoppm " + x.normal + " | ppmtopgm | pgmtopbm -threshold > " + path("normal.pbm")) ==
                0 &&
            shell("convert '" + x.dcx + "[0]' " + path("dcx0.pbm")) == 0 &&
            shell("convert '" + x.dcx + "[1]' " + path("dcx1.pbm")) == 0 &&
            readpbm(path("fine.pbm"), x.fineref) && readpbm(path("normal.pbm"), x.normalref) &&
            readpbm(path("dcx0.pbm"), x.dcxref[0]) && readpbm(path("dcx1.pbm"), x.dcxref[1]);
        if (!ok) ADD_FAILURE() << "the page fixtures could not be made (gs, convert, netpbm)";
        return x;
    }();
    return f;
}

std::vector<uint8_t> pcxheader(int bytesPerLine, int rows, uint8_t version, uint8_t encoding,
                               uint8_t bitsPerPixel) {
    std::vector<uint8_t> h(128, 0);
    h[0] = 0x0A;
    h[1] = version;
    h[2] = encoding;
    h[3] = bitsPerPixel;
    // The header stores the last column and row, not the size: 216 bytes per line give 216 * 8 - 1
    // = 1727. The number of bytes per line is stored again on its own at offset 66.
    le16(h, 8, bytesPerLine * 8 - 1);
    le16(h, 10, rows - 1);
    le16(h, 12, 204);
    le16(h, 14, 196);
    h[65] = 1;
    le16(h, 66, bytesPerLine);
    return h;
}

std::vector<uint8_t> pcxfile(int bytesPerLine, int rows, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f = pcxheader(bytesPerLine, rows);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> dcxfile(const std::vector<std::vector<uint8_t>>& pages, int slots) {
    // The table follows the 4-byte signature, so with 1024 slots the first page lies at 4 + 4 *
    // 1024 = 4100. Unused slots stay 0, which marks the end of the table. There must be at least
    // as many slots as pages, or an entry would be written over page data.
    std::vector<uint8_t> f(4 + 4 * size_t(slots), 0);
    le32(f, 0, 987654321);
    for (size_t i = 0; i < pages.size(); ++i) {
        le32(f, 4 + 4 * i, uint32_t(f.size()));
        f.insert(f.end(), pages[i].begin(), pages[i].end());
    }
    return f;
}

std::vector<uint8_t> glueband(int start, const std::vector<std::vector<uint8_t>>& rows, int left,
                              int rowlength) {
    std::vector<uint8_t> band = {glue::kBand};
    std::vector<uint8_t> header(glue::kBandHeader, 0);
    // Band header fields are stored high byte first, unlike the little-endian fields of the PCX
    // and DCX builders above.
    auto set = [&](size_t at, int value) {
        header[at] = uint8_t(value >> 8);
        header[at + 1] = uint8_t(value);
    };
    set(glue::kRowLength, rowlength);
    set(glue::kBandTop, 0);
    set(glue::kBandLeft, left);
    set(glue::kBandBottom, int(rows.size()));
    set(glue::kStartRow, start);
    band.insert(band.end(), header.begin(), header.end());
    for (const std::vector<uint8_t>& row : rows) {
        // Literal groups of at most 128 bytes.
        std::vector<uint8_t> coded;
        // Each group is a count byte holding the length less one, then the bytes themselves. A row
        // of 216 bytes becomes groups of 128 and 88 bytes, 218 bytes with the two counts.
        for (size_t at = 0; at < row.size(); at += 128) {
            size_t n = std::min<size_t>(128, row.size() - at);
            coded.push_back(uint8_t(n - 1));
            coded.insert(coded.end(), row.begin() + long(at), row.begin() + long(at + n));
        }
        // The coded length has to fit in one byte, so a row may have at most 253 bytes: 253 plus
        // two count bytes is 255.
        band.push_back(uint8_t(coded.size()));
        band.insert(band.end(), coded.begin(), coded.end());
    }
    return band;
}

std::vector<uint8_t> gluepage(int rowbytes, int rows, const std::vector<uint8_t>& opcodes) {
    std::vector<uint8_t> page;
    glue::put16(page, 0x0A); // size code
    glue::put16(page, 0);
    glue::put16(page, 0);
    glue::put16(page, rows);
    glue::put16(page, rowbytes * 8);
    page.insert(page.end(), std::begin(glue::kPageCode), std::end(glue::kPageCode));
    page.insert(page.end(), opcodes.begin(), opcodes.end());
    return page;
}

std::vector<uint8_t> gluefile(const std::vector<std::vector<uint8_t>>& pages, int rowbytes, int rows) {
    std::vector<uint8_t> f;
    for (int paper : {0, 0, rows, rowbytes * 8}) glue::put16(f, paper);
    for (int rect : {0, 0, rows, rowbytes * 8}) glue::put16(f, rect);
    std::vector<uint32_t> positions;
    for (const std::vector<uint8_t>& page : pages) {
        positions.push_back(uint32_t(f.size()));
        f.insert(f.end(), page.begin(), page.end());
    }
    // The table of page positions comes after the pages, and the last value in the file says where
    // that table starts, so a reader has to begin at the end.
    uint32_t table = uint32_t(f.size());
    for (uint32_t position : positions) glue::put32(f, position);
    glue::put32(f, table);
    return f;
}

void keys(const std::string& script) {
    std::string error;
    if (!bios::input::useScript(script, error)) {
        ADD_FAILURE() << "bad key script: " << error;
        std::abort();
    }
}

Outcome runpagevue(const std::vector<std::string>& args, const std::string& script,
                   const RunOptions& options) {
    // The serial number gives each run its own dump and trace names, so a later run in the same
    // test does not overwrite what an earlier Outcome still reads through snap().
    static int serial = 0;
    std::string prefix = path("run" + std::to_string(++serial));
    // NAME=VALUE sets, a bare NAME is removed.
    std::string unset, set;
    for (const std::string& e : options.env) {
        if (e.find('=') == std::string::npos)
            unset += " -u '" + e + "'";
        else
            set += " '" + e + "'";
    }
    // env wants its -u options ahead of the assignments, and a later assignment wins over an
    // earlier one, so the caller's settings come last and can replace the defaults here. The words
    // are put in single quotes, so none of them may contain one.
    std::string command = "cd '" + (options.cwd.empty() ? tempdir() : options.cwd) + "' && env" + unset +
                          " DOSHOST_DISPLAY=headless DOSHOST_CLOCK=virtual DOSHOST_DUMP='" + prefix +
                          "' DOSHOST_TRACE='" + prefix + ".trace' DOSHOST_KEYS='" + script + "'" + set;
    command += " " + options.wrap + " " SUITE_BIN_DIR "/pagevue";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " " + options.redirect + " </dev/null >/dev/null 2>&1";
    Outcome r;
    r.prefix = prefix;
    r.status = shell(command);
    r.screen = slurp(prefix + ".txt");
    r.trace = slurp(prefix + ".trace");
    return r;
}

std::string Outcome::snap(const std::string& name) const {
    return slurp(prefix + "-" + name + ".txt");
}

std::string Outcome::line(int row) const {
    std::istringstream in(screen);
    std::string text;
    // Reads and drops lines until the wanted one is in text: for row 3 the loop reads three lines
    // and the third remains.
    for (int i = 0; i < row && std::getline(in, text); ++i) {
    }
    return text;
}

} // namespace pvtest
