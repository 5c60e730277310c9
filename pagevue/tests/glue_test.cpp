// Glue page files made by hand: recognition, the page table, bands placed on the page, opcodes
// skipped, files that point outside themselves, paging, the header dump and printing.
#include <gtest/gtest.h>

#include "host/dos/dos.h"
#include "pagevue/display.h"
#include "pagevue/glue.h"
#include "pagevue/pagefile.h"
#include "pagevue/printer.h"
#include "pagevue/tests/support.h"
#include "pagevue/viewer.h"

using namespace pagevue;
using namespace pvtest;

namespace {

using Row = std::vector<uint8_t>;
using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so the bytes are added to a copy and neither operand
// changes. This lets a page's opcodes be written below as a chain of pieces.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `n` raster rows of 216 bytes, each with a byte of its own so that no two are alike.
std::vector<Row> rows(int n, int seed) {
    // Row r holds 81h + seed at byte (r * 5 + seed) % 216 and r + 1 in its last byte. In rows(50,
    // 1), row 0 has 82h at byte 1 and row 49 has it at byte 246 % 216 = 30. The seed tells bands
    // apart and the last byte tells rows apart, so a row that is shifted, repeated or taken from
    // the wrong band fails the comparison. The row number is one byte, so n must stay at 255 or
    // below for rows to differ.
    std::vector<Row> out;
    for (int r = 0; r < n; ++r) {
        Row row(216, 0);
        row[size_t((r * 5 + seed) % 216)] = uint8_t(0x81 + seed);
        row[215] = uint8_t(r + 1);
        out.push_back(row);
    }
    return out;
}

// The opcode that ends a page: a band placed after it must not be drawn.
const Bytes kEnd = {0xFF};

// The tests call the glue decoder directly through the program's global state, `prog` and
// `source`, so each test starts by resetting it.
class PagevueGlue : public ::testing::Test {
protected:
    void SetUp() override {
        resetprogram();
        keys(kIdle);
        setupdisplay(kVGA, false);
    }
    void TearDown() override {
        // A negative handle means that no file is open, which is the case for tests that never
        // call open().
        if (prog.handle >= 0) dos::close(prog.handle);
    }
    // The file opened as the viewer does, its first page's header read.
    void open(const Bytes& file) {
        writefile(path("page.glu"), file);
        // A test may call open() several times, so the handle of the previous file is closed
        // before `prog.handle` is overwritten.
        if (prog.handle >= 0) dos::close(prog.handle);
        // A failed ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_EQ(dos::open(path("page.glu"), dos::kRead, prog.handle), dos::kOk);
        ASSERT_TRUE(identify(prog.handle));
        // The order matters: identify() fills in `source`, whose offsets and readheader are used
        // next, and the reader needs its file before it can seek.
        pvsetfile(prog.handle);
        pvseek(source.offsets[0]);
        source.readheader(prog.handle);
        source.page = 0;
    }
    // Every row of the current page as printing reads it (1 = black).
    std::vector<Row> decodeall() {
        // The decoder hands out the next row at each call, so this must directly follow open().
        // Each row is copied out before the next call, and only its first 216 bytes are kept.
        std::vector<Row> out;
        for (int r = 0; r < source.rowcount(); ++r) {
            const uint8_t* row = gluedecoderowinv(source.rowbytes());
            out.emplace_back(row, row + 216);
        }
        return out;
    }
};

TEST_F(PagevueGlue, BandsLandOnTheirRowsAndOpcodesAreSkipped) {
    // Many of the skipped operands are 98h, the opcode that starts a band. A skip that stops too
    // early would therefore read a false band instead of passing unnoticed.
    const std::vector<Row> a = rows(50, 1), b = rows(20, 2), c = rows(10, 3);
    // Drawing opcodes with operands of every form before and between the bands: 01h of length 2
    // has nothing after its length.
    const Bytes skipped = {0x01, 0x00, 0x02,                                    // length 2
                           0x01, 0x00, 0x05, 0x98, 0x98, 0x98,                  // length 5: 3 bytes
                           0x04, 0x98,       0x22, 1, 2, 3, 4, 5, 6,            // 1 and 6 bytes
                           0xA1, 0x00, 0x02, 0x98, 0x98,                        // L bytes after L
                           0x68, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8,            // 8, then L - 10
                           0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x77}; // 12; 77h: none
    // In the first case the bands fill rows 100-149, 150-169 and 200-209, and the one at 300 comes
    // after the end opcode, so it must not appear. In the second, band `a` has filled rows 0-49
    // when `b` asks for row 40, so `b` goes to rows 50-69.
    struct Case {
        const char* what;
        Bytes opcodes;
        std::vector<std::pair<int, const std::vector<Row>*>> placed; // page row, band rows
    } cases[] = {
        {"first band at row 100, touching, then a gap of 30, then the end before the page's",
         skipped + glueband(100, a) + glueband(150, b) + skipped + glueband(200, c) + kEnd + glueband(300, a),
         {{100, &a}, {150, &b}, {200, &c}}},
        {"a band that starts above the row reached follows the one before",
         glueband(0, a) + glueband(40, b) + kEnd,
         {{0, &a}, {50, &b}}},
        {"the file ends inside the opcodes", glueband(10, b) + Bytes{0x02, 1, 2}, {{10, &b}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open(gluefile({gluepage(216, 400, k.opcodes)}, 216, 400));
        // Rows that no band covers must come out white, which is 0 here because printing has 1 as
        // black.
        std::vector<Row> want(400, Row(216, 0));
        for (auto& [at, band] : k.placed)
            for (size_t i = 0; i < band->size(); ++i) want[size_t(at) + i] = (*band)[i];
        std::vector<Row> got = decodeall();
        ASSERT_EQ(got.size(), want.size());
        // Comparing row by row stops at the first wrong row and names it.
        for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(got[r], want[r]) << "row " << r;
    }
}

TEST_F(PagevueGlue, RowsAreClippedToTheBandAndTheRowBuffer) {
    // An all-black row, so that each byte the band writes shows up against the white around it.
    Row wide(216, 0xFF);
    // `left` is in pixels and the other numbers are in bytes. A left of 80 starts at byte 10, and
    // 216 bytes from there end at 226. A left of 2000 starts at byte 250, so only 6 bytes fit
    // before the buffer ends at 256. A left of 2400 would start at byte 300, so nothing is
    // written.
    struct Case {
        int left, rowlength;
        int first, last; // bytes written
    } cases[] = {{0, 10, 0, 10}, {80, 216, 10, 226}, {8 * 250, 216, 250, 256}, {8 * 300, 216, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        open(gluefile({gluepage(216, 1, glueband(0, {wide}, c.left, c.rowlength) + kEnd)}, 216, 1));
        const uint8_t* row = gluedecoderowinv(216);
        // All 256 bytes of the buffer are checked, not just the 216 asked for, since a band may
        // write beyond the page's width.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(row[i], i >= c.first && i < c.last ? 0xFF : 0) << i;
        // The display's row is the same row with white as 1.
        open(gluefile({gluepage(216, 1, glueband(0, {wide}, c.left, c.rowlength) + kEnd)}, 216, 1));
        row = gluedecoderow(216);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(row[i], i >= c.first && i < c.last ? 0 : 0xFF) << i;
    }
}

TEST_F(PagevueGlue, RecognitionAndThePageTable) {
    Bytes page = gluepage(216, 10, kEnd);
    Bytes twelve = gluefile(std::vector<Bytes>(12, page), 216, 10);
    open(twelve);
    // For a glue file `pagecount` is the index of the last page, so twelve pages give 11.
    EXPECT_EQ(source.pagecount, 11);
    EXPECT_EQ(source.offsets[0], 16u);
    // The pages lie one after another from byte 16, so the twelfth starts after eleven page
    // lengths.
    EXPECT_EQ(source.offsets[11], 16u + 11 * page.size());
    EXPECT_EQ(source.rowbytes(), 216);
    EXPECT_EQ(source.rowcount(), 10);

    // Not glue: the table position past the trailer, the page code wrong, the page past the table.
    Bytes far = twelve, code = twelve, late = twelve;
    far[far.size() - 1] = 0xFF;
    // The first page starts at byte 16, so this is byte 10 of its header.
    code[16 + 10] = 0x01;
    // The trailer takes the last 4 bytes and the twelve 4-byte table entries the 48 before it, so
    // this is the first byte of the first page's entry.
    late[late.size() - 4 - 48] = 0x7F;
    for (const Bytes* bytes : {&far, &code, &late}) {
        writefile(path("not.glu"), *bytes);
        dos::Handle h = -1;
        ASSERT_EQ(dos::open(path("not.glu"), dos::kRead, h), dos::kOk);
        EXPECT_FALSE(gluerecognise(h));
        // Starting from 1 ensures that the 0 expected below was really stored by the seek.
        uint32_t at = 1;
        dos::seek(h, 0, dos::kSeekCur, at);
        EXPECT_EQ(at, 0u) << "the position is put back";
        dos::close(h);
    }
}

TEST_F(PagevueGlue, FilesThatPointOutsideThemselvesEndTheProgram) {
    // The first page is sound, so the cases built with `withpage` put their trouble on the second
    // page, which PgDn brings up.
    const Bytes page = gluepage(216, 100, glueband(0, rows(10, 1)) + kEnd);
    auto withpage = [&](const Bytes& body) { return gluefile({page, body}, 216, 100); };
    Bytes outside = gluefile({page, page}, 216, 100);
    // The trailer is the last 4 bytes and the second page's table entry the 4 before it, so this
    // is that entry's first byte.
    outside[outside.size() - 8] = 0x7F; // the second page far past the end
    // The band at row 95 has 10 rows and would end at 105 on a page of 100. For an unexpected
    // opcode the exit status is 100 plus its hex digits read as a decimal number: 12h gives 112
    // and 99h gives 199.
    struct Case {
        const char* what;
        Bytes file;
        int status;
        const char* message;
    } cases[] = {
        {"a page past the file", outside, 11, "Error reading glue offsets"},
        {"a band running past the page", withpage(gluepage(216, 100, glueband(95, rows(10, 1)))), 10,
         "Glue band outside the page"},
        {"a band left of the page", withpage(gluepage(216, 100, glueband(0, rows(1, 1), -8))), 10,
         "Glue band outside the page"},
        {"a band whose rows run past the end of the file",
         [&] {
             Bytes band = glueband(0, rows(60, 1));
             // Nine rows of 216 bytes take 1944 of the 2000 bytes, which leaves too few for a
             // tenth.
             band.resize(2000); // 60 rows announced, 9 there: the table and the trailer follow
             return withpage(gluepage(216, 100, band));
         }(),
         10, "Glue band runs past the end of the file"},
        {"a band header cut short", withpage(gluepage(216, 100, {0x98, 0, 216, 0})), 1,
         "Unexpected end of file in pvreadbytes"},
        {"opcode 12h", withpage(gluepage(216, 100, {0x12})), 112, "Unexpected glue opcode 0x12"},
        {"opcode 13h", withpage(gluepage(216, 100, {0x13})), 113, "Unexpected glue opcode 0x13"},
        {"opcode 14h", withpage(gluepage(216, 100, {0x14})), 114, "Unexpected glue opcode 0x14"},
        {"opcode 90h", withpage(gluepage(216, 100, {0x90})), 190, "Unexpected glue opcode 0x90"},
        {"opcode 91h", withpage(gluepage(216, 100, {0x91})), 191, "Unexpected glue opcode 0x91"},
        {"opcode 99h", withpage(gluepage(216, 100, {0x99})), 199, "Unexpected glue opcode 0x99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writefile(path("bad.glu"), c.file);
        Outcome r = runpagevue({"bad.glu"}, "{PgDn}{wait 50}" + kIdle);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.line(9).find(c.message), std::string::npos) << r.screen;
    }
}

TEST_F(PagevueGlue, PagingHeaderDumpAndPrintingEveryPage) {
    std::vector<Bytes> pages;
    // Each page is one row higher than the one before, from 30 to 41, so the header dump and the
    // printed row count show which page was used.
    for (int p = 0; p < 12; ++p) pages.push_back(gluepage(216, 30 + p, glueband(0, rows(5, p)) + kEnd));
    writefile(path("twelve.glu"), gluefile(pages, 216, 60));

    // PgDn on the last page beeps; Ctrl-PgDn to the last page does not.
    Outcome r = runpagevue({"-h", "twelve.glu"},
                           "{snap header}{wait 50} {wait 50}{C-PgDn}{wait 50}{C-PgDn}{wait 50}{PgDn}{wait 50}{Esc}");
    std::string header = r.snap("header");
    for (const char* line : {"GLUE PAGE HEADER:", "size code  : 0x0A   ((ignored by fax service)0x0A)",
                             "Top        : 0", "Bottom     : 30", "Right      : 1728",
                             "page code  : 0x0111   (must be  0x0111)"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    EXPECT_EQ(r.status, 0);
    size_t beeps = 0;
    // Searching again from at + 1 counts each occurrence once and ends when find() returns npos.
    for (size_t at = r.trace.find("beep 500 100"); at != std::string::npos; at = r.trace.find("beep 500 100", at + 1))
        ++beeps;
    EXPECT_EQ(beeps, 1u) << r.trace;

    std::string out = path("twelve.prn");
    Outcome printed = runpagevue({"-l2", "-f" + out, "twelve.glu"}, kIdle);
    EXPECT_EQ(printed.status, 0);
    std::string text = slurp(out);
    size_t begun = 0;
    // This escape sequence starts raster graphics in PCL and is expected once per page.
    for (size_t at = text.find("\033*r0A"); at != std::string::npos; at = text.find("\033*r0A", at + 1)) ++begun;
    EXPECT_EQ(begun, 12u);
    // Page 12 is 41 rows high: 21 rows at 100 dpi, the band's 5 rows among them.
    size_t last = text.rfind("\033*r0A");
    // Counting from the last start of graphics leaves out the rows of earlier pages. Each match is
    // the command that sends one row of 100 bytes.
    size_t sent = 0;
    for (size_t at = text.find("\033*b100W", last); at != std::string::npos; at = text.find("\033*b100W", at + 1))
        ++sent;
    EXPECT_EQ(sent, 21u);
}

} // namespace
