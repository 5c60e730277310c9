// Printing, read back by decoders of our own that know the printer languages and nothing of
// the viewer: PCL raster rows in modes 0, 2 and 3 and the 8-pin bands, compared with the pages
// netpbm decoded, scaled here pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "host/dos/dos.h"
#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/printer.h"
#include "pagevue/tests/pcl_reader.h"
#include "pagevue/tests/support.h"
#include "pagevue/viewer.h"

using namespace pagevue;
using namespace pvtest;

namespace {

// A PCX page of `rows` rows of 216 bytes: white, with a black byte at a place that moves.
std::vector<uint8_t> pattern(int rows) {
    std::vector<uint8_t> data;
    for (int r = 0; r < rows; ++r) {
        int at = (r * 7) % 216;
        for (int i = 0; i < 216; ++i) {
            uint8_t b = i == at ? 0x00 : 0xFF;
            if ((b & 0xC0) == 0xC0) data.push_back(0xC1);
            data.push_back(b);
        }
    }
    return pcxfile(216, rows, data);
}

class PagevuePrinter : public ::testing::Test {
protected:
    void SetUp() override {
        resetprogram();
        keys(kIdle);
        setupdisplay(kVGA, false);
    }
    void TearDown() override {
        if (file >= 0) dos::close(file);
    }
    // The file as the viewer opens it, printed on printer `number`; the bytes sent.
    std::vector<uint8_t> print(const std::string& name, int number) {
        if (file >= 0) dos::close(file);
        EXPECT_EQ(dos::open(name, dos::kRead, file), dos::kOk) << name;
        prog.handle = file;
        EXPECT_TRUE(identify(file));
        pvsetfile(file);
        pvseek(source.offsets[0]);
        source.readheader(file);
        std::string out = path("out" + std::to_string(++serial) + ".prn");
        EXPECT_EQ(dos::create(out, 0, prog.printstream), dos::kOk);
        int dpi = selectprinter(number);
        EXPECT_GT(dpi, 0);
        source.printall(file, dpi);
        dos::close(prog.printstream);
        prog.printstream = dos::kStdprn;
        return readfile(out);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        writefile(path(name), bytes);
        return path(name);
    }
    dos::Handle file = -1;
    int serial = 0;
};

TEST_F(PagevuePrinter, GhostscriptPageAt300DpiInEveryMode) {
    const Fixtures& f = fixtures();
    const std::vector<Row> want = at300(f.fineref);
    ASSERT_EQ(want.size(), 3025u); // 2200 rows: 1100 pairs, 275 of them without a middle row
    for (int number : {1, 3, 5}) {
        SCOPED_TRACE(number);
        std::vector<uint8_t> bytes = print(f.fine, number);
        Pcl pcl = readpcl(bytes, 300);
        ASSERT_EQ(pcl.error, "");
        EXPECT_EQ(pcl.resets, 1);
        ASSERT_EQ(pcl.pages.size(), 1u);
        EXPECT_TRUE(samerows(pcl.pages[0].rows, want));
        EXPECT_TRUE(pcl.pages[0].formfeeds.empty()) << "a form feed inside the page";
        EXPECT_EQ(pcl.modeunchanged, 0);
        if (number == 1) {
            EXPECT_TRUE(pcl.modes.empty());
        }
        if (number == 5) {
            EXPECT_NE(std::count(pcl.modes.begin(), pcl.modes.end(), '3'), 0);
            EXPECT_LT(bytes.size(), print(f.fine, 3).size()) << "delta rows are no smaller than packed";
        }
    }
}

TEST_F(PagevuePrinter, NormalPageAt100DpiIsEverySecondRow) {
    const Fixtures& f = fixtures();
    for (int number : {2, 4, 6}) {
        SCOPED_TRACE(number);
        Pcl pcl = readpcl(print(f.normal, number), 100);
        ASSERT_EQ(pcl.error, "");
        ASSERT_EQ(pcl.pages.size(), 1u);
        EXPECT_TRUE(samerows(pcl.pages[0].rows, at100(f.normalref)));
        EXPECT_EQ(pcl.pages[0].rows.size(), 550u);
    }
}

TEST_F(PagevuePrinter, LongPagesGetEveryMiddleRowAndAFormFeedEvery3000Rows) {
    std::string file = write("long.pcx", pattern(2400));
    Pcl pcl = readpcl(print(file, 1), 300);
    ASSERT_EQ(pcl.error, "");
    ASSERT_EQ(pcl.pages.size(), 1u);
    EXPECT_EQ(pcl.pages[0].rows.size(), 3600u);
    // Pairs of three rows: the count passes 3000 with the pair that ends at row 3003.
    EXPECT_EQ(pcl.pages[0].formfeeds, std::vector<int>{3003});
}

TEST_F(PagevuePrinter, FinePagesAt100DpiPrintFourRowsOfNine) {
    // 2200 rows: the first row printed uses 3 rows, then of every 9 rows 4 are printed (2, 2, 2
    // and 3 rows used): 1 + 4 x 244 rows from the first 2199, and one more from the last.
    Pcl pcl = readpcl(print(write("fine.pcx", pattern(2200)), 2), 100);
    ASSERT_EQ(pcl.pages.size(), 1u);
    EXPECT_EQ(pcl.pages[0].rows.size(), 978u);
}

TEST_F(PagevuePrinter, BlankPagesInThePackedAndDeltaModes) {
    std::vector<uint8_t> white;
    for (int r = 0; r < 40; ++r) white.insert(white.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0xFF});
    std::string file = write("white.pcx", pcxfile(216, 40, white));
    struct Case {
        int number;
        char mode;
        std::string row; // one row as sent
    } cases[] = {
        {3, '2', std::string("\033*b6W\x82\x00\x82\x00\xD3\x00", 11)},
        {5, '3', "\033*b0W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::vector<uint8_t> bytes = print(file, c.number);
        std::string text(bytes.begin(), bytes.end());
        Pcl pcl = readpcl(bytes, 300);
        ASSERT_EQ(pcl.error, "");
        EXPECT_EQ(pcl.modes, std::vector<char>{c.mode});
        ASSERT_EQ(pcl.pages.size(), 1u);
        EXPECT_EQ(pcl.pages[0].rows.size(), 60u);
        for (const Row& row : pcl.pages[0].rows) EXPECT_EQ(std::count(row.begin(), row.end(), 0), 300);
        size_t n = 0;
        for (size_t at = text.find(c.row); at != std::string::npos; at = text.find(c.row, at + 1)) ++n;
        EXPECT_EQ(n, 60u);
    }
}

TEST_F(PagevuePrinter, EveryDcxPageStartsFromAClearSeedRow) {
    // The same page twice: the delta mode must not carry the first page's last row over.
    const Fixtures& f = fixtures();
    std::string file = write("twice.dcx", dcxfile({readfile(f.normal), readfile(f.normal)}, 4));
    Pcl pcl = readpcl(print(file, 6), 100);
    ASSERT_EQ(pcl.error, "");
    ASSERT_EQ(pcl.pages.size(), 2u);
    for (const PclPage& page : pcl.pages) EXPECT_TRUE(samerows(page.rows, at100(f.normalref)));
}

// 8-pin bands back to rows: one column byte per pixel column, the top pin the top row.
std::vector<Row> readbands(const std::vector<uint8_t>& s, bool epson, std::string& error) {
    std::vector<Row> rows;
    const std::string start = epson ? "\033A\b" : std::string("\0333\030", 3);
    const std::string graphics = epson ? std::string("\033*\001", 3) : "\033L";
    std::string text(s.begin(), s.end());
    size_t i = 0;
    auto take = [&](const std::string& what) {
        if (text.compare(i, what.size(), what) != 0) return false;
        i += what.size();
        return true;
    };
    if (!take(start) || !take(start)) error = "no line spacing at the start";
    while (error.empty() && i < text.size()) {
        if (take(epson ? std::string("\f\033@") : "\f")) continue;
        if (!take(graphics) || i + 2 > s.size()) {
            error = "not a band at byte " + std::to_string(i);
            break;
        }
        int n = s[i] | s[i + 1] << 8;
        i += 2;
        std::vector<Row> band(8, Row(size_t((n + 7) / 8), 0));
        for (int c = 0; c < n && i < s.size(); ++c, ++i)
            for (int pin = 0; pin < 8; ++pin)
                if (s[i] & (0x80 >> pin)) band[size_t(pin)][size_t(c / 8)] |= uint8_t(0x80 >> (c % 8));
        if (!take("\r\n")) error = "band without its line end";
        rows.insert(rows.end(), band.begin(), band.end());
    }
    return rows;
}

TEST_F(PagevuePrinter, DotMatrixBandsAreEveryThirdRowHalvedAndStretched) {
    const Fixtures& f = fixtures();
    const Pbm& pbm = f.normalref;
    // Rows 5, 8, 11...: 4 skipped, then of every 9 rows the 2nd, 5th and 8th.
    std::vector<int> printed;
    for (int start = 4; start < pbm.height - 4; start += 9)
        for (int k : {1, 4, 7}) printed.push_back(start + k);
    for (bool epson : {true, false}) {
        SCOPED_TRACE(epson);
        std::vector<Row> want;
        for (int y : printed) {
            // Rows past the page's end are blank.
            Pixels half = y < pbm.height ? halved(pixels(pbm, y)) : Pixels(864, 0), stretched;
            for (size_t x = 0; x < 960; ++x) {
                int p = x < half.size() ? half[x] : 0;
                stretched.push_back(p);
                if (x % 15 == 14) {
                    int next = x + 1 < half.size() ? half[x + 1] : 0;
                    stretched.push_back(epson ? p & next : p | next);
                }
            }
            stretched.resize(960);
            want.push_back(packed(stretched, 120));
        }
        while (want.size() % 8) want.push_back(Row(120, 0)); // the last band filled with blank rows
        std::string error;
        std::vector<Row> got = readbands(print(f.normal, epson ? 7 : 8), epson, error);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(samerows(got, want));
    }
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kWait = "{wait 50}";
const std::string kKey = kWait + " " + kWait; // a key for a press-any-key prompt

TEST(PagevuePrinting, AStreamThatFailsIsReportedOnceAndStopsTheJob) {
    const Fixtures& f = fixtures();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"a full device", {"-l3", "-f/dev/full", f.fine}, {}},
        {"a pipe whose reader is gone", {"-l3", f.fine}, {"DOSHOST_PRN=|exit 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions in;
        in.env = c.env;
        Outcome r = runpagevue(c.args, "{wait 5000}{snap report}" + kKey + "{snap again}" + kKey + kIdle, in);
        EXPECT_TRUE(has(r.snap("report"), "Print Error, printing terminated")) << r.snap("report");
        EXPECT_FALSE(has(r.snap("again"), "Print Error")) << r.snap("again");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(PagevuePrinting, ThePrinterNotReady) {
    writefile(path("small.pcx"), pattern(20));
    RunOptions in;
    in.env = {"DOSHOST_PRN="};
    Outcome r = runpagevue({"-l1", "small.pcx"}, "{snap report}" + kKey + kIdle, in);
    EXPECT_TRUE(has(r.snap("report"), "Printer Not Ready")) << r.snap("report");
    EXPECT_EQ(r.status, 82);
    EXPECT_TRUE(has(r.line(9), "Printer selection error")) << r.screen;
}

TEST(PagevuePrinting, TheMenu) {
    writefile(path("small.pcx"), pattern(20));
    std::string out = path("menu.prn");
    // 0 before any printer was taken, a letter, then Enter on the choice offered (1), then 6.
    Outcome r = runpagevue({"-l", "-f" + out, "small.pcx"},
                           "{snap menu}0{Enter}x{Enter}{snap refused}{Tab} {Enter}" + kIdle);
    std::string menu = r.snap("menu");
    for (const char* line : {"Select Printer from list by typing option NUMBER<Enter>",
                             "1: HP II @300dots/inch", "6: HP III @100dots/inch",
                             "8: Proprinter X24 @120dots/inch", "(1)"})
        EXPECT_TRUE(has(menu, line)) << line << "\n" << menu;
    std::string refused = r.snap("refused");
    EXPECT_TRUE(has(refused, "0) You must select a printer or press <Esc>")) << refused;
    EXPECT_TRUE(has(refused, "72) You must select a printer or press <Esc>")) << refused;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readpcl(readfile(out), 300).pages.size(), 1u);

    Outcome esc = runpagevue({"-l9", "-f" + out, "small.pcx"}, "{Esc}" + kIdle);
    EXPECT_EQ(esc.status, 82);
}

// Run from a script with no keys to give: the job's looks at the keyboard find nothing, and the
// job goes on to its end.
TEST(PagevuePrinting, APrintOnlyRunWithoutKeysPrintsEveryPage) {
    const Fixtures& f = fixtures();
    std::string out = path("nokeys.prn");
    Outcome r = runpagevue({"-l5", "-f" + out, f.dcx}, "");
    EXPECT_EQ(r.status, 0) << r.screen;
    Pcl pcl = readpcl(readfile(out), 300);
    ASSERT_EQ(pcl.error, "");
    ASSERT_EQ(pcl.pages.size(), 2u);
    EXPECT_EQ(pcl.pages[0].rows.size(), 3025u);
}

TEST(PagevuePrinting, EscDuringTheSecondDcxPageEndsItAndViewingGoesOn) {
    const Fixtures& f = fixtures();
    std::string out = path("esc.prn");
    // The fine page takes 1100 looks at the keyboard, so the Esc comes 200 pairs into page 2.
    Outcome r = runpagevue({"-f" + out, f.dcx},
                           "p" + kWait + "5{Enter}{wait 1300}{Esc}" + kWait + "?" + kWait + "{snap help}" + kKey + "{Esc}");
    EXPECT_TRUE(has(r.snap("help"), "P    Print All Pages")) << r.snap("help");
    EXPECT_EQ(r.status, 0);
    std::vector<uint8_t> bytes = readfile(out);
    Pcl pcl = readpcl(bytes, 300);
    ASSERT_EQ(pcl.error, "");
    ASSERT_EQ(pcl.pages.size(), 2u);
    EXPECT_EQ(pcl.pages[0].rows.size(), 3025u);
    EXPECT_GT(pcl.pages[1].rows.size(), 0u);
    EXPECT_LT(pcl.pages[1].rows.size(), 1650u);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.substr(text.size() - 5), "\033*rB\f") << "the second page is ended";
}

TEST(PagevuePrinting, ThePKeyPrintsToTheStandardPrinter) {
    writefile(path("small.pcx"), pattern(20));
    std::string out = path("standard.prn");
    RunOptions in;
    in.env = {"DOSHOST_PRN=" + out};
    Outcome r = runpagevue({"small.pcx"}, "p" + kWait + "2{Enter}" + kWait + "{Esc}", in);
    EXPECT_TRUE(has(r.trace, "printer open " + out)) << r.trace;
    Pcl pcl = readpcl(readfile(out), 100);
    ASSERT_EQ(pcl.error, "");
    ASSERT_EQ(pcl.pages.size(), 1u);
    EXPECT_EQ(pcl.pages[0].rows.size(), 10u);
    EXPECT_EQ(r.status, 0);
}

} // namespace
