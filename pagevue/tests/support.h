// Shared pieces of the viewer's tests: page files made by real producers at test time, their
// reference decoding, small hand-made PCX files, key scripts and the program run as a child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pvtest {

// A folder of this test process, removed at its end.
const std::string& tempdir();
std::string path(const std::string& name); // inside tempdir()
void writefile(const std::string& file, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readfile(const std::string& file);
int shell(const std::string& command); // exit status of /bin/sh -c
std::string traced();                  // what the host traced in this process so far

// A bitmap with 1 = black as PBM has it, rows of (width + 7) / 8 bytes.
struct Pbm {
    int width = 0, height = 0, rowbytes = 0;
    std::vector<uint8_t> bits;
    const uint8_t* row(int y) const { return bits.data() + size_t(y) * size_t(rowbytes); }
};
bool readpbm(const std::string& file, Pbm& pbm); // P4

// Pages from Ghostscript (a page of text and lines) and the DCX ImageMagick makes of them.
struct Fixtures {
    std::string fine;       // pcxmono 204x196 dpi, 1728x2200
    std::string normal;     // pcxmono 204x98 dpi, 1728x1100
    std::string dcx;        // fine then normal
    Pbm fineref, normalref; // netpbm's decoding of the PCX files
    Pbm dcxref[2];          // ImageMagick's decoding of the DCX pages
};
const Fixtures& fixtures();

// PCX files made by hand: a header for `bytesPerLine` x `rows`, then `data` as the run-length stream.
std::vector<uint8_t> pcxheader(int bytesPerLine, int rows, uint8_t version = 5, uint8_t encoding = 1,
                               uint8_t bitsPerPixel = 1);
std::vector<uint8_t> pcxfile(int bytesPerLine, int rows, const std::vector<uint8_t>& data);
// A DCX file of the given pages, laid out one after the other behind a table of `slots` entries.
std::vector<uint8_t> dcxfile(const std::vector<std::vector<uint8_t>>& pages, int slots = 1024);

// Glue files made by hand. A band of raster rows (1 = black) shown from page row `start`; a page
// of `rowbytes` x `rows` with its opcodes (the caller ends them); a file of such pages behind a
// page rectangle of the same size.
std::vector<uint8_t> glueband(int start, const std::vector<std::vector<uint8_t>>& rows, int left = 0,
                              int rowlength = 216);
std::vector<uint8_t> gluepage(int rowbytes, int rows, const std::vector<uint8_t>& opcodes);
std::vector<uint8_t> gluefile(const std::vector<std::vector<uint8_t>>& pages, int rowbytes, int rows);

// Key input for the code under test from now on (a key script); aborts the test on a bad script.
void keys(const std::string& script);
// Enough empty polls that no key loop sees the script run out.
inline const std::string kIdle = "{wait 100000000}";
// One key for a press-any-key prompt, which first drops keys typed ahead.
inline const std::string kAnyKey = "{wait 1} ";

// The program run as a child, headless on the virtual clock, with a key script, its screen
// dumped at the end and at every {snap NAME}, its host events traced.
struct Outcome {
    int status = -1;
    std::string prefix;
    std::string screen;                              // PREFIX.txt: the screen at the end
    std::string trace;                               // DOSHOST_TRACE
    std::string snap(const std::string& name) const; // PREFIX-NAME.txt of a {snap NAME}
    std::string line(int row) const;                 // row (1-based) of the screen at the end
};
struct RunOptions {
    std::string cwd;              // working directory; the test folder when empty
    std::vector<std::string> env; // further NAME=VALUE settings; a bare NAME is removed
    std::string wrap;             // a command the program is run under ("timeout -s TERM 3")
    std::string redirect;         // shell redirections after the arguments ("7<file")
};
Outcome runpagevue(const std::vector<std::string>& args, const std::string& script,
                   const RunOptions& options = {});
std::string slurp(const std::string& file);

} // namespace pvtest
