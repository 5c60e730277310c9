// The display: geometry and row addressing of every display type, zoom reduction, positioning,
// scrolling with reuse of the rows already decoded, the block table built while keys stay live,
// inverse video and rotation, all read back from the host's graphics memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/dos/dos.h"
#include "host/video/video.h"
#include "pagevue/display.h"
#include "pagevue/glue.h"
#include "pagevue/pagefile.h"
#include "pagevue/tests/screen_support.h"
#include "pagevue/tests/support.h"
#include "pagevue/viewer.h"

using namespace pagevue;
using namespace pvtest;

namespace {

Page rotated(const Page& page) {
    Page r = page;
    for (int y = 0; y < page.rows; ++y)
        for (int i = 0; i < 216; ++i) {
            uint8_t b = page.bits[size_t(page.rows - 1 - y)][size_t(215 - i)], m = 0;
            for (int k = 0; k < 8; ++k) m = uint8_t(m | ((b >> k) & 1) << (7 - k));
            r.bits[size_t(y)][size_t(i)] = m;
        }
    return r;
}

int decoded = 0, skipped = 0;
uint8_t* countingdecode(int width) {
    ++decoded;
    return decoderow(width);
}
uint8_t* countingdecodeinv(int width) {
    ++decoded;
    return decoderowinv(width);
}
void countingskip(int width) {
    ++skipped;
    skiprow(width);
}

// The DOS current directory, where the rotation makes its temporary files, in the test folder.
struct InTestFolder {
    std::string before;
    InTestFolder() {
        dos::currentDirectory(0, before);
        EXPECT_EQ(dos::changeDirectory(tempdir()), dos::kOk);
    }
    ~InTestFolder() { dos::changeDirectory("\\" + before); }
};

// Files of the test folder named as temporary files are: eight hex digits, no extension.
int temporaries() {
    int n = 0;
    for (auto& entry : std::filesystem::directory_iterator(tempdir()))
        n +=
            entry.is_regular_file() && entry.path().extension().empty();
    return n;
}

class PagevueDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        resetprogram();
        video::powerOn(video::Adapter::Vga);
        keys(kIdle);
    }
    void TearDown() override {
        freescreenbuffer();
        if (prog.handle >= 0) dos::close(prog.handle);
    }

    // The file shown as at start-up: first page, zoom `zoom`, block table built; the PCX rows
    // counted when `counted`.
    void show(const std::string& file, int zoom = 4, int type = kVGA, bool counted = true) {
        showfile(file, zoom, type, [counted] {
            if (!counted) return;
            source.decoderow = countingdecode;
            source.decoderowinv = countingdecodeinv;
            source.skiprow = countingskip;
        });
    }
};

TEST_F(PagevueDisplay, GeometryAndRowAddressesOfEveryType) {
    struct Case {
        int type;
        video::Adapter adapter;
        int Ws, H, B;
        int rows[4];
        int offsets[4];
    } cases[] = {
        {kCGA, video::Adapter::Cga, 80, 200, 72, {0, 1, 2, 199}, {0, 8192, 80, 8192 + 99 * 80}},
        {kMCGA, video::Adapter::Mcga, 80, 200, 72, {0, 1, 2, 3}, {0, 8192, 80, 8272}},
        {kEGA, video::Adapter::Ega, 80, 350, 120, {0, 1, 2, 349}, {0, 80, 160, 349 * 80}},
        {kEGA64, video::Adapter::Vga, 80, 480, 180, {0, 1, 2, 479}, {0, 80, 160, 479 * 80}},
        {kEGAMONO, video::Adapter::Ega, 80, 350, 120, {0, 1, 2, 349}, {0, 80, 160, 349 * 80}},
        {kHERCMONO,
         video::Adapter::Hercules,
         90,
         348,
         120,
         {0, 1, 4, 347},
         {0, 8192, 90, 3 * 8192 + 86 * 90}},
        {kVGA, video::Adapter::Vga, 80, 350, 120, {0, 1, 2, 349}, {0, 80, 160, 349 * 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        video::powerOn(c.adapter);
        setupdisplay(c.type, false);
        EXPECT_EQ(disp.Ws, c.Ws);
        EXPECT_EQ(disp.H, c.H);
        EXPECT_EQ(disp.B, c.B);
        graphicsmode();
        video::GraphicsLayout layout;
        ASSERT_TRUE(video::graphicsLayout(layout)) << "the host shows a graphics mode";
        EXPECT_EQ(layout.width, c.Ws * 8);
        EXPECT_EQ(layout.height, c.H);
        uint8_t* base = video::segment(disp.kind.segment);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rowaddress(c.rows[i]) - base, c.offsets[i]) << "row " << c.rows[i];
            EXPECT_EQ(video::graphicsRow(c.rows[i]), rowaddress(c.rows[i])) << "the host shows the same row";
        }
        textmode();
        EXPECT_TRUE(video::textMode());
    }
    for (int unused : {6, 8, 10}) EXPECT_EXIT(setupdisplay(unused, false), ::testing::ExitedWithCode(11), "");
}

TEST_F(PagevueDisplay, DetectsTheAdapter) {
    struct Case {
        video::Adapter adapter;
        int type;
    } cases[] = {{video::Adapter::Vga, kVGA},
                 {video::Adapter::Mcga, kVGA},
                 {video::Adapter::Ega, kEGA},
                 {video::Adapter::Cga, kCGA},
                 {video::Adapter::Hercules, kHERCMONO}};
    for (const Case& c : cases) {
        video::powerOn(c.adapter);
        EXPECT_EQ(detectdisplay(), c.type) << int(c.adapter);
    }
}

TEST_F(PagevueDisplay, ReductionRules) {
    struct Case {
        int zoom;
        std::vector<uint8_t> in;
        uint8_t out;
    } cases[] = {
        // Two different pixels alternate, starting from white after the complemented 0.
        {2, {0xAA, 0xAA}, 0xAA},
        {2, {0xFF, 0x00}, 0xF0},
        {2, {0x55, 0x55}, 0xAA},
        // Majority of three.
        {3, {0xDB, 0x6D, 0xB6}, 0xFF}, // 110 110 110 ...
        {3, {0x92, 0x49, 0x24}, 0x00}, // 100 100 100 ...
        // Four pixels and the complemented previous output: three of five.
        {4, {0xEE, 0xEE, 0xEE, 0xEE}, 0xFF}, // 1110: always 1
        {4, {0xCC, 0xCC, 0xCC, 0xCC}, 0xAA}, // 1100: 1 after a 0, 0 after a 1
        {4, {0x88, 0x88, 0x88, 0x88}, 0x00}, // 1000: never
    };
    for (const Case& c : cases) {
        uint8_t out = 0x5A;
        reducerow(c.in.data(), &out, 1, c.zoom);
        EXPECT_EQ(out, c.out) << "zoom " << c.zoom << " in " << int(c.in[0]);
    }
}

TEST_F(PagevueDisplay, ShowsThePageAtEveryZoom) {
    const Page fine = frompbm(fixtures().fineref), normal = frompbm(fixtures().normalref);
    struct Case {
        const std::string& file;
        const Page& page;
        int zoom;
        int V;
    } cases[] = {{fixtures().fine, fine, 1, 350},     {fixtures().fine, fine, 2, 350},
                 {fixtures().fine, fine, 3, 350},     {fixtures().fine, fine, 4, 350},
                 {fixtures().normal, normal, 4, 275}, {fixtures().normal, normal, 3, 350}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " zoom " + std::to_string(c.zoom));
        resetprogram();
        keys(kIdle);
        show(c.file, c.zoom);
        EXPECT_EQ(disp.W, 216 / c.zoom);
        EXPECT_EQ(disp.X, 0);
        EXPECT_EQ(disp.V, c.V);
        Screen s = shown();
        // The help box sits over the right part at zoom 4; the page part is checked there.
        EXPECT_TRUE(same(s, expected(c.page, c.zoom, 0, 0), c.zoom == 4 ? 54 : 80));
        if (c.zoom == 4) {
            for (int y = 0; y < 294; ++y)
                EXPECT_TRUE(
                    std::all_of(s[size_t(y)].begin() + 54, s[size_t(y)].end(), [](uint8_t b) { return !b; }))
                    << "right of a 54-byte row, row " << y;
        }
        TearDown();
    }
}

TEST_F(PagevueDisplay, HelpBoxAtZoom4OnlyAndNeverOnHercules) {
    // Right of a zoom 3 row (72 bytes) only the box can light anything.
    auto boxdrawn = [] {
        Screen s = shown();
        int lit = 0;
        for (size_t y = 0; y < s.size(); ++y)
            for (int j = 72; j < 80; ++j) lit += s[y][size_t(j)] != 0;
        return lit > 0;
    };
    show(fixtures().normal, 4);
    EXPECT_TRUE(boxdrawn());
    press("+");
    EXPECT_FALSE(boxdrawn()) << "zoom 3 shows the page there instead";
    TearDown();
    resetprogram();
    video::powerOn(video::Adapter::Hercules);
    keys(kIdle);
    show(fixtures().normal, 4, kHERCMONO);
    Screen s = shown();
    for (size_t y = 0; y < s.size(); ++y)
        EXPECT_TRUE(std::all_of(s[y].begin() + 54, s[y].end(), [](uint8_t b) { return !b; })) << y;
}

TEST_F(PagevueDisplay, HorizontalStepsAtZoom1) {
    const Page page = frompbm(fixtures().fineref);
    show(fixtures().fine, 1);
    struct Step {
        const char* keys;
        int X;
    } steps[] = {
        {"{Right}", 20},
        {"{Right}{Right}{Right}", 80},
        {"{Right}{Right}{Right}", 136}, // the right edge
        {"{Left}", 115},
        {"{S-Left}", 104},
        {"{S-Right}", 114},
        {"{C-Left}", 0},
        {"{C-Right}", 136},
        {"4", 125},
        {"6", 135},
        {"{Home}", 0},
    };
    for (const Step& s : steps) {
        press(s.keys);
        EXPECT_EQ(disp.X, s.X) << s.keys;
        EXPECT_TRUE(same(shown(), expected(page, 1, disp.X, disp.T))) << s.keys;
    }
}

TEST_F(PagevueDisplay, ScrollingDecodesOnlyTheUncoveredRows) {
    const Page page = frompbm(fixtures().fineref);
    show(fixtures().fine, 1);
    ASSERT_TRUE(blocktable.owned);
    EXPECT_EQ(blocktable.blocks, 18);
    struct Step {
        const char* keys;
        int T;
        int decodedAtMost; // rows decoded for the move
        int skippedAtMost; // rows skipped for it
    } steps[] = {
        {"{Down}", 240, 240, 0},    // 2 blocks down: 110 rows stay on the screen
        {"{S-Down}", 360, 120, 0},  // 1 block
        {"{Up}", 120, 240, 0},      // up from the block table entry, no skipping from the top
        {"{C-End}", 1850, 350, 50}, // the last screenful: from the entry of block 15, 50 rows skipped
        {"{Up}{Up}", 1320, 350, 0}, {"{S-Up}", 1200, 120, 0},
        {"{Home}", 0, 350, 0},      {"8", 0, 0, 0}, // already at the top
    };
    for (const Step& s : steps) {
        decoded = skipped = 0;
        press(s.keys);
        EXPECT_EQ(disp.T, s.T) << s.keys;
        EXPECT_LE(decoded, s.decodedAtMost) << s.keys;
        EXPECT_LE(skipped, s.skippedAtMost) << s.keys;
        EXPECT_TRUE(same(shown(), expected(page, 1, disp.X, disp.T))) << s.keys;
    }
    // At zoom 2 each shown row stands for two page rows: one decoded, one skipped.
    press("-");
    decoded = skipped = 0;
    press("{Down}");
    EXPECT_EQ(disp.T, 480);
    EXPECT_EQ(decoded, 240);
    EXPECT_EQ(skipped, 240);
    EXPECT_TRUE(same(shown(), expected(page, 2, disp.X, disp.T)));
}

// A page whose rows tell themselves apart: the row number in the first two bytes, white after.
std::vector<uint8_t> numberedpage(int rows, Page& page) {
    std::vector<uint8_t> data;
    page = Page{};
    page.rows = rows;
    for (int r = 0; r < rows; ++r) {
        uint8_t lo = uint8_t(r & 0x3F), hi = uint8_t(0x40 | r >> 6);
        data.insert(data.end(), {lo, hi, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD9, 0xFF});
        std::vector<uint8_t> row(216, 0xFF);
        row[0] = lo;
        row[1] = hi;
        page.bits.push_back(row);
    }
    return pcxfile(216, rows, data);
}

TEST_F(PagevueDisplay, TheLastRowsOfThePageReachTheScreen) {
    // Block steps alone stop short of these pages' ends; the last position shows the last
    // screenful instead (for 1100 rows at zoom 3, a second position after the top).
    struct Case {
        int rows, zoom;
        int P;      // the last position
        int reused; // rows kept on the screen by the step down to it (none when misaligned)
    } cases[] = {
        {2200, 1, 15, 180}, {2200, 2, 12, 200}, {2200, 3, 9, 0}, {2200, 4, 6, 270},
        {1100, 1, 6, 200},  {1100, 2, 3, 270},  {1100, 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, zoom " + std::to_string(c.zoom));
        resetprogram();
        keys(kIdle);
        Page page;
        std::string file = path("numbered" + std::to_string(c.rows) + ".pcx");
        writefile(file, numberedpage(c.rows, page));
        show(file, c.zoom);
        const int columns = c.zoom == 4 ? 54 : 80, top = c.rows - c.zoom * 350;
        auto atbottom = [&] {
            EXPECT_EQ(disp.P, c.P);
            EXPECT_EQ(disp.T, top);
            EXPECT_EQ(disp.V, 350);
            EXPECT_TRUE(same(shown(), expected(page, c.zoom, 0, top), columns));
        };
        press("{End}"); // straight there: from the block entry above, skipping to the top row
        atbottom();
        if (c.zoom == 1) {
            EXPECT_EQ(shown()[349][0], (c.rows - 1) & 0x3F) << "the page's last row is the screen's last";
            EXPECT_EQ(shown()[349][1], 0x40 | (c.rows - 1) >> 6);
        }
        press("{Down}");
        EXPECT_EQ(disp.T, top) << "nothing lies beyond";
        press("{S-Up}");
        EXPECT_EQ(disp.T, std::max(c.P - c.zoom, 0) * 120);
        EXPECT_TRUE(same(shown(), expected(page, c.zoom, 0, disp.T), columns));
        // Down from the top a block (times the zoom) at a time, the last step reusing rows.
        press("{Home}");
        for (int step = 0; step < 20 && disp.P < c.P; ++step) {
            decoded = 0;
            press("{S-Down}");
            EXPECT_TRUE(same(shown(), expected(page, c.zoom, 0, disp.T), columns)) << "top " << disp.T;
        }
        atbottom();
        EXPECT_EQ(decoded, 350 - c.reused);
        TearDown();
    }
}

TEST_F(PagevueDisplay, DownWhileTheBlockTableIsBuiltWaitsForTheScan) {
    const Page page = frompbm(fixtures().fineref);
    size_t before = traced().size();
    keys("{Down}" + kIdle);
    show(fixtures().fine, 4);
    std::string trace = traced().substr(before);
    EXPECT_NE(trace.find("beep 2000 100"), std::string::npos) << trace;
    // Two blocks at zoom 4 go 8 down, held back to the last position: the page's last 1400 rows.
    EXPECT_EQ(disp.P, 6);
    EXPECT_TRUE(blocktable.owned);
    EXPECT_TRUE(same(shown(), expected(page, 4, 0, 800), 54));
}

TEST_F(PagevueDisplay, KeysThatStopTheScanLeaveTheTableToBeBuiltAgain) {
    keys("+" + kIdle);
    show(fixtures().fine, 4);
    EXPECT_FALSE(blocktable.owned);
    EXPECT_TRUE(prog.events & kEvZoom) << "the key loop still has the zoom to do";
    press("");
    EXPECT_EQ(prog.zoom, 3);
    EXPECT_TRUE(blocktable.owned);
}

TEST_F(PagevueDisplay, InverseTwiceGivesBackThePicture) {
    show(fixtures().normal, 4);
    Screen first = shown();
    press("i");
    Screen inverted = shown();
    for (int y = 0; y < 350; ++y)
        for (int j = 0; j < 54; ++j)
            ASSERT_EQ(inverted[size_t(y)][size_t(j)], uint8_t(~first[size_t(y)][size_t(j)])) << y << " " << j;
    EXPECT_EQ(inverted[300][0], 0xFF) << "the blank rows below the page invert too";
    press("{Down}{Up}");
    press("I");
    EXPECT_TRUE(same(shown(), first));
}

TEST_F(PagevueDisplay, RotationAndBack) {
    const Page page = frompbm(fixtures().fineref);
    const Page turned = rotated(page);
    show(fixtures().fine, 1);
    Screen upright = shown();
    InTestFolder here;
    for (long area : {512L * 1024, 20000L}) { // all in memory, then mostly through the tag file
        SCOPED_TRACE(area);
        rotationarea = area;
        press("r");
        EXPECT_NE(source.handle, prog.handle) << "shown from the rotated copy";
        EXPECT_TRUE(same(shown(), expected(turned, 1, disp.X, disp.T)));
        press("{C-End}");
        EXPECT_TRUE(same(shown(), expected(turned, 1, disp.X, disp.T)));
        press("r");
        EXPECT_EQ(source.handle, prog.handle) << "read from the page file itself again";
        EXPECT_TRUE(same(shown(), expected(page, 1, disp.X, disp.T)));
        press("{Home}");
        EXPECT_TRUE(same(shown(), upright));
    }
    EXPECT_EQ(temporaries(), 1) << "the rotated-page file lives on, the tag file does not";
    endrotation();
    EXPECT_EQ(temporaries(), 0) << "no temporary file stays behind";
    rotationarea = 512 * 1024;
}

TEST_F(PagevueDisplay, RotationWithoutMemoryEndsTheProgram) {
    show(fixtures().normal, 4);
    InTestFolder here;
    struct Case {
        long area;
        int status;
    } cases[] = {{0, 77}, {-1, 83}};
    for (const Case& c : cases) {
        rotationarea = c.area;
        EXPECT_EXIT(press("r"), ::testing::ExitedWithCode(c.status), "") << c.area;
    }
    rotationarea = 512 * 1024;
    EXPECT_EQ(temporaries(), 0) << "neither temporary file stays behind";
}

TEST_F(PagevueDisplay, PagingThroughADcx) {
    show(fixtures().dcx, 4);
    struct Step {
        const char* keys;
        int page;
        int result;
    } steps[] = {
        {"{PgUp}", 0, 2},   {"{PgDn}", 1, 1},   {"{PgDn}", 1, 2},
        {"{C-PgUp}", 0, 1}, {"{C-PgDn}", 1, 1}, {"{C-PgDn}", 1, 1},
    };
    for (const Step& s : steps) {
        std::vector<int> results = press(s.keys);
        ASSERT_EQ(results.size(), 1u) << s.keys;
        EXPECT_EQ(results[0], s.result) << s.keys;
        EXPECT_EQ(source.page, s.page) << s.keys;
    }
    EXPECT_TRUE(same(shown(), expected(frompbm(fixtures().normalref), 4, 0, 0), 54));
}

TEST_F(PagevueDisplay, ARunLeftOverAtAPageEndDoesNotReachTheNextPage) {
    // The first page's last row ends in a run far longer than the row: 3 x 63 + 27 bytes a row.
    const std::vector<uint8_t> white = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF};
    std::vector<uint8_t> first;
    for (int r = 0; r < 9; ++r) first.insert(first.end(), white.begin(), white.end());
    first.insert(first.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    std::vector<uint8_t> second; // a literal 0Fh, then 215 white bytes
    for (int r = 0; r < 12; ++r)
        second.insert(second.end(), {0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDA, 0xFF});
    writefile(path("leftover.dcx"), dcxfile({pcxfile(216, 10, first), pcxfile(216, 12, second)}));
    show(path("leftover.dcx"), 1);
    press("{PgDn}");
    ASSERT_EQ(source.page, 1);
    Screen s = shown();
    for (int y = 0; y < 12; ++y) EXPECT_EQ(s[size_t(y)][0], 0x0F) << "row " << y;
    EXPECT_EQ(s[0][1], 0xFF);
    EXPECT_EQ(s[12][0], 0x00) << "below the page";
}

TEST_F(PagevueDisplay, ZoomStopsAtItsLimitsButRedraws) {
    show(fixtures().normal, 1);
    Screen at1 = shown();
    decoded = 0;
    EXPECT_EQ(press("+"), std::vector<int>{1});
    EXPECT_EQ(prog.zoom, 1);
    EXPECT_TRUE(same(shown(), at1));
    press("---");
    EXPECT_EQ(prog.zoom, 4);
    Screen at4 = shown();
    EXPECT_EQ(press("-"), std::vector<int>{1});
    EXPECT_EQ(prog.zoom, 4);
    EXPECT_TRUE(same(shown(), at4));
}

TEST_F(PagevueDisplay, RunsCrossingIntoABlockAreKeptWithItsEntry) {
    // Every row is one run of 60 white bytes after a literal, so runs cross every row end,
    // block boundaries included; the row number is in the literal.
    const int rows = 700;
    std::vector<uint8_t> data;
    std::vector<uint8_t> stream;
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < 216; ++i) stream.push_back(i == 0 ? uint8_t(r % 64) : uint8_t(0xFF - (r & 1)));
    }
    for (size_t i = 0; i < stream.size();) {
        if (stream[i] < 0xC0 && (i + 1 >= stream.size() || stream[i + 1] != stream[i])) {
            data.push_back(stream[i++]);
            continue;
        }
        size_t j = i;
        while (j < stream.size() && stream[j] == stream[i] && j - i < 63) ++j;
        data.push_back(uint8_t(0xC0 | (j - i)));
        data.push_back(stream[i]);
        i = j;
    }
    writefile(path("crossing.pcx"), pcxfile(216, rows, data));
    Page page;
    page.rows = rows;
    for (int r = 0; r < rows; ++r)
        page.bits.emplace_back(stream.begin() + r * 216, stream.begin() + (r + 1) * 216);
    show(path("crossing.pcx"), 1);
    for (const char* k : {"{C-End}", "{Up}", "{S-Up}", "{Home}", "{S-Down}"}) {
        press(k);
        EXPECT_TRUE(same(shown(), expected(page, 1, disp.X, disp.T))) << k;
    }
}

// A page as a glue file: bands of 300 rows with a drawing opcode between them.
std::vector<uint8_t> gluefrom(const Page& page) {
    std::vector<uint8_t> opcodes;
    for (int start = 0; start < page.rows; start += 300) {
        std::vector<std::vector<uint8_t>> raster;
        for (int y = start; y < std::min(start + 300, page.rows); ++y) {
            std::vector<uint8_t> row = page.bits[size_t(y)];
            for (uint8_t& b : row) b = uint8_t(~b);
            raster.push_back(row);
        }
        std::vector<uint8_t> band = glueband(start, raster);
        opcodes.insert(opcodes.end(), {0x03, 0x12, 0x34});
        opcodes.insert(opcodes.end(), band.begin(), band.end());
    }
    opcodes.push_back(0xFF);
    return gluefile({gluepage(216, page.rows, opcodes)}, 216, page.rows);
}

TEST_F(PagevueDisplay, GluePagesScrollDownwardsOnlyAndRotate) {
    const Page fine = frompbm(fixtures().fineref);
    writefile(path("fine.glu"), gluefrom(fine));
    InTestFolder here;
    for (int zoom : {1, 4}) {
        SCOPED_TRACE(zoom);
        resetprogram();
        show(path("fine.glu"), zoom, kVGA, false);
        const int columns = zoom == 4 ? 54 : 80;
        EXPECT_TRUE(same(shown(), expected(fine, zoom, 0, 0), columns));
        // Down goes two blocks at most, whatever the zoom; Up starts from the top.
        press("{Down}");
        EXPECT_EQ(disp.P, 2);
        EXPECT_TRUE(same(shown(), expected(fine, zoom, 0, 2 * disp.B), columns));
        press("{Down}");
        EXPECT_EQ(disp.P, 4);
        EXPECT_TRUE(same(shown(), expected(fine, zoom, 0, disp.T), columns));
        press("{Up}");
        EXPECT_EQ(disp.P, 0);
        EXPECT_TRUE(same(shown(), expected(fine, zoom, 0, 0), columns));
        if (zoom == 1) {
            press("{Right}");
            EXPECT_TRUE(same(shown(), expected(fine, 1, disp.X, 0)));
            EXPECT_EQ(disp.X, 20);
        }
        // Rotated, the page is read from its PCX copy; R again shows the glue page itself.
        press("r");
        EXPECT_TRUE(same(shown(), expected(rotated(fine), zoom, disp.X, 0), columns));
        EXPECT_EQ(source.readheader, readheader);
        press("r");
        EXPECT_TRUE(same(shown(), expected(fine, zoom, disp.X, 0), columns));
        EXPECT_EQ(source.redraw, glueredraw);
        TearDown();
    }
}

} // namespace
