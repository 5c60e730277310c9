// Page files: recognition, the DCX offset table, the PCX header and the row decoder, checked
// against pages made by Ghostscript and ImageMagick and decoded by netpbm and ImageMagick.
#include <gtest/gtest.h>

#include <cstring>

#include "host/dos/dos.h"
#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/tests/support.h"
#include "pagevue/viewer.h"

using namespace pagevue;
using namespace pvtest;

namespace {

// An EXPECT is used because ASSERT cannot appear in a function that returns a value. The caller
// owns the handle and closes it.
dos::Handle openfile(const std::string& file) {
    dos::Handle handle = -1;
    EXPECT_EQ(dos::open(file, dos::kRead, handle), dos::kOk) << file;
    return handle;
}

dos::Handle openbytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    writefile(path(name), bytes);
    return openfile(path(name));
}

// A decoded row (1 = white) against a PBM row (1 = black), pad bits aside.
::testing::AssertionResult samerow(const uint8_t* decoded, const Pbm& ref, int y) {
    const uint8_t* want = ref.row(y);
    for (int i = 0; i < ref.rowbytes; ++i) {
        // In the last byte only the leading width % 8 pixels count. A width of 10 has 2 bytes per
        // row, and FFh << 6 cut to a byte is C0h, which keeps the top two bits. A width that is a
        // multiple of 8 has no padding, so the whole byte is compared.
        uint8_t mask = (i == ref.rowbytes - 1 && ref.width % 8) ? uint8_t(0xFF << (8 - ref.width % 8)) : 0xFF;
        // The decoded byte is complemented first, because the two sides give black and white
        // opposite values.
        if (((decoded[i] ^ 0xFF) ^ want[i]) & mask)
            return ::testing::AssertionFailure() << "row " << y << " differs at byte " << i;
    }
    return ::testing::AssertionSuccess();
}

class PagevueFile : public ::testing::Test {
protected:
    void SetUp() override {
        resetprogram();
        keys(kIdle);
    }
};

TEST_F(PagevueFile, DecodesGhostscriptPagesAsNetpbmDoes) {
    const Fixtures& f = fixtures();
    struct Case {
        std::string file;
        const Pbm* ref;
        int rows;
    } cases[] = {{f.fine, &f.fineref, 2200}, {f.normal, &f.normalref, 1100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dos::Handle h = openfile(c.file);
        ASSERT_TRUE(identify(h));
        // A plain PCX has no page table and reports 0 here, though its one page is still found
        // through offsets[0].
        EXPECT_EQ(source.pagecount, 0);
        // No page has been shown yet.
        EXPECT_EQ(source.page, -1);
        pvsetfile(h);
        pvseek(source.offsets[0]);
        // readheader() returns 1 for a page that can be used and 0 for one that cannot.
        ASSERT_EQ(source.readheader(h), 1);
        ASSERT_EQ(source.rowbytes(), 216);
        ASSERT_EQ(source.rowcount(), c.rows);
        ASSERT_EQ(c.ref->height, c.rows);
        // The two decoders take turns on one stream, so each must consume exactly one row and
        // leave any unfinished run where the other can pick it up.
        for (int y = 0; y < c.rows; ++y) {
            // Odd rows through the complementing decoder, which must give the PBM bits themselves.
            if (y % 2) {
                uint8_t* row = source.decoderowinv(216);
                // The inverted row is complemented back in place, since samerow() expects 1 as
                // white.
                for (int i = 0; i < 216; ++i) row[i] = uint8_t(~row[i]);
                ASSERT_TRUE(samerow(row, *c.ref, y));
            } else {
                ASSERT_TRUE(samerow(source.decoderow(216), *c.ref, y));
            }
        }
        dos::close(h);
    }
}

TEST_F(PagevueFile, ReadsEveryPageOfAnImageMagickDcx) {
    const Fixtures& f = fixtures();
    dos::Handle h = openfile(f.dcx);
    ASSERT_TRUE(identify(h));
    ASSERT_EQ(source.pagecount, 2);
    // The zero entry that ends the table is kept after the last page's offset.
    EXPECT_EQ(source.offsets[2], 0u);
    EXPECT_EQ(source.showpage, &dcxshowpage);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        pvsetfile(h);
        pvseek(source.offsets[page]);
        // A run may carry on from one row to the next, so whatever is left of one must be cleared
        // before another page is read, or it would spill into that page's first row.
        setpcxrun({});
        ASSERT_EQ(source.readheader(h), 1);
        // ImageMagick reads one-bit PCX with 1 as black whatever the palette says, so its
        // decoding holds the stored bits as they are; netpbm's decoding of the page it was made
        // from holds them complemented.
        const Pbm& im = f.dcxref[page];
        const Pbm& source_page = page == 0 ? f.fineref : f.normalref;
        ASSERT_EQ(source.rowcount(), im.height);
        // Skipped rows must leave the reader exactly where decoding would.
        for (int y = 0; y < im.height; ++y) {
            // Rows 1, 4, 7 and so on are skipped and the rows between are decoded. A skip that
            // consumed too much or too little would show in the very next row.
            if (y % 3 == 1) {
                source.skiprow(216);
                continue;
            }
            uint8_t* row = source.decoderow(216);
            ASSERT_EQ(std::memcmp(row, im.row(y), 216), 0) << "row " << y;
            // The same row is checked against both references: byte for byte against
            // ImageMagick's, and complemented against the page that the DCX was made from.
            ASSERT_TRUE(samerow(row, source_page, y));
        }
    }
    dos::close(h);
}

TEST_F(PagevueFile, RecognisesOnlyOneBitRunLengthPcx) {
    // `recognised` is what identify() must return and `usable` what readheader() must return. A
    // file can pass the first and fail the second, as the negative height does.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool recognised;
        int usable;
    } cases[] = {
        {"version 0",
         [] {
             auto h = pvtest::pcxheader(8, 2, 0);
             // The PCX header is 128 bytes, so this leaves 32 zero bytes of row data after it.
             h.resize(160, 0);
             return h;
         }(),
         true, 1},
        {"encoding 0",
         [] {
             auto h = pvtest::pcxheader(8, 2, 5, 0);
             h.resize(160, 0);
             return h;
         }(),
         false, 0},
        {"2 bits per pixel",
         [] {
             auto h = pvtest::pcxheader(8, 2, 5, 1, 2);
             h.resize(160, 0);
             return h;
         }(),
         false, 0},
        {"negative Y bottom right",
         [] {
             auto h = pvtest::pcxheader(8, 2);
             // Byte 11 is the high byte of the little-endian Y bottom right, so FFh makes it
             // negative as a signed 16-bit number.
             h[11] = 0xFF;
             h.resize(160);
             return h;
         }(),
         true, 0},
        {"not PCX at all", std::vector<uint8_t>(200, 'x'), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos::Handle h = openbytes("recognise.pcx", c.bytes);
        uint32_t before = 0, after = 0;
        dos::seek(h, 0, dos::kSeekCur, before);
        EXPECT_EQ(identify(h), c.recognised);
        if (c.recognised) {
            pvsetfile(h);
            pvseek(0);
            EXPECT_EQ(readheader(h), c.usable);
            // Even when the header is refused, the row count must not be negative, so a loop up to
            // it does nothing.
            EXPECT_EQ(pcxrowcount() >= 0, true);
        } else {
            // Only a file that was not recognised must have its position restored, so that another
            // check could read it from the same place.
            dos::seek(h, 0, dos::kSeekCur, after);
            EXPECT_EQ(after, before) << "recognition puts the position back";
        }
        dos::close(h);
    }
}

// Row streams decoded at a given width: what each row must hold.
TEST_F(PagevueFile, DecodesRunsAcrossRowsAndShortFiles) {
    // The width is in bytes. A byte with both top bits set is a run count in its low six bits, and
    // the next byte is the value. C5h 00h is five zeros: three end the first row and two begin the
    // second. CAh 55h is ten bytes of 55h, which fill two rows of 4 and half of the third.
    struct Case {
        const char* what;
        int width;
        std::vector<uint8_t> data;
        std::vector<std::vector<uint8_t>> rows;
    } cases[] = {
        {"a run starting 3 bytes before the row end goes on in the next row",
         8,
         {1, 2, 3, 4, 5, 0xC5, 0x00, 9, 9, 9, 9, 9, 9},
         {{1, 2, 3, 4, 5, 0, 0, 0}, {0, 0, 9, 9, 9, 9, 9, 9}}},
        {"a run of 0 consumes its value and writes nothing",
         4,
         {0xC0, 0x77, 1, 2, 0xC0, 0xFF, 3, 4},
         {{1, 2, 3, 4}}},
        {"a run longer than a whole row is carried on again",
         4,
         {0xCA, 0x55, 7, 7},
         {{0x55, 0x55, 0x55, 0x55}, {0x55, 0x55, 0x55, 0x55}, {0x55, 0x55, 7, 7}}},
        {"a single byte with both top bits set comes as a run of 1",
         3,
         {0xC1, 0xC3, 0xC1, 0xFF, 0x3F},
         {{0xC3, 0xFF, 0x3F}}},
        {"a file cut short decodes as white", 4, {1, 2}, {{1, 2, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos::Handle h = openbytes("rows.pcx", pcxfile(c.width, int(c.rows.size()), c.data));
        ASSERT_TRUE(identify(h));
        pvsetfile(h);
        pvseek(0);
        // Every case starts without a pending run, because the one before may have ended in the
        // middle of one.
        setpcxrun({});
        readheader(h);
        for (const std::vector<uint8_t>& want : c.rows) {
            // Rows are asked for in order from one stream, so a mistake in carrying a run over
            // shows up in the rows that follow.
            uint8_t* got = decoderow(c.width);
            EXPECT_EQ(std::vector<uint8_t>(got, got + c.width), want);
        }
        dos::close(h);
    }
}

TEST_F(PagevueFile, WideRowsKeepTheirAlignment) {
    // 300-byte rows: 256 are kept, the rest consumed, a run crossing both limits included.
    std::vector<uint8_t> data;
    for (int r = 0; r < 3; ++r) {
        // The values 1 to 3 do not have both top bits set, so they stand for themselves.
        for (int i = 0; i < 250; ++i) data.push_back(uint8_t(r + 1));
        // The 250 single bytes and this run of 50 make up the 300-byte row. Bytes 250 to 255 of
        // the run are kept and its other 44 are only consumed.
        data.push_back(0xC0 | 50); // runs across byte 256 and on to the row end
        data.push_back(0x2A);
    }
    dos::Handle h = openbytes("wide.pcx", pcxfile(300, 3, data));
    ASSERT_TRUE(identify(h));
    pvsetfile(h);
    pvseek(0);
    keys(kAnyKey + kIdle); // the width warning waits for a key
    readheader(h);
    for (int r = 0; r < 3; ++r) {
        uint8_t* row = decoderow(300);
        // If the dropped bytes were not consumed, the next row would begin with 2Ah instead of its
        // own number.
        EXPECT_EQ(row[0], r + 1);
        EXPECT_EQ(row[249], r + 1);
        EXPECT_EQ(row[250], 0x2A);
        EXPECT_EQ(row[255], 0x2A);
    }
    // The last run ended exactly at the row end, so nothing is left to carry over.
    EXPECT_EQ(pcxrun().count, 0);
    dos::close(h);
}

TEST_F(PagevueFile, WarnsOnceAboutPagesWiderThanTheScreen) {
    std::vector<uint8_t> data;
    // Masking with 3Fh keeps the values below C0h, so no byte is taken for a run count.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 250; ++i) data.push_back(uint8_t(i & 0x3F));
    dos::Handle h = openbytes("w250.pcx", pcxfile(250, 2, data));
    // Just one key is queued for a warning, since the second pass must not ask for another.
    keys(kAnyKey + kIdle);
    ASSERT_TRUE(identify(h));
    for (int pass = 0; pass < 2; ++pass) {
        // Cleared on each pass, so that the check below sees only what this readheader() did;
        // showing the warning sets it.
        prog.reopen = false;
        pvsetfile(h);
        pvseek(0);
        readheader(h);
        EXPECT_EQ(prog.reopen, pass == 0) << "pass " << pass;
        if (pass == 0) {
            EXPECT_NE(con::rowtext(9).find("Warning: entire width will not display, image is too wide"),
                      std::string::npos);
        }
        uint8_t* row = decoderow(250);
        // Bytes beyond the 216 that fit on the screen are still decoded: 249 & 3Fh is 39h. The
        // second row is then read to show that the first ended in the right place.
        EXPECT_EQ(row[249], 249 & 0x3F);
        EXPECT_EQ(decoderow(250)[215], 215 & 0x3F);
    }
    dos::close(h);
}

TEST_F(PagevueFile, DcxOffsetTables) {
    std::vector<uint8_t> page = pcxfile(2, 1, {0xC2, 0xFF});
    // Builds a DCX from the 4-byte magic, the offsets as given and one page. With three entries
    // the table ends at 4 + 3 * 4 = 16, which is why the sound case below uses 16 as its offset.
    auto table = [&](std::vector<uint32_t> offsets, size_t cut = 0) {
        std::vector<uint8_t> f(4 + 4 * offsets.size(), 0);
        // Stored low byte first, this number begins with B1h 68h, the two bytes used in the case
        // that is shorter than the magic.
        uint32_t magic = 987654321;
        std::memcpy(f.data(), &magic, 4);
        std::memcpy(f.data() + 4, offsets.data(), 4 * offsets.size());
        if (cut) f.resize(cut);
        f.insert(f.end(), page.begin(), page.end());
        return f;
    };
    // Equal neighbours are fine: two pages at one offset.
    dos::Handle h = openbytes("equal.dcx", table({16, 16, 0}));
    ASSERT_TRUE(identify(h));
    EXPECT_EQ(source.pagecount, 2);
    dos::close(h);

    struct Fatal {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
    } fatal[] = {
        {"descending offsets", table({400, 200, 0}), 12},
        {"no terminating entry before the end",
         [&] {
             auto f = table({16});
             // Eight bytes hold the magic and one offset, so the file ends where the next entry
             // should be and no zero is found.
             f.resize(8);
             return f;
         }(),
         11},
        {"shorter than the magic", {0xB1, 0x68}, 10},
    };
    for (const Fatal& c : fatal) {
        SCOPED_TRACE(c.what);
        dos::Handle fh = openbytes("fatal.dcx", c.bytes);
        // EXPECT_EXIT runs the call in a child process, so the exit ends only the child and the
        // handle still has to be closed here.
        EXPECT_EXIT(identify(fh), ::testing::ExitedWithCode(c.status), "");
        dos::close(fh);
    }
}

TEST_F(PagevueFile, DcxOfMoreThan99PagesShowsTheFirst99) {
    // All 120 pages are alike, as only their number matters here.
    std::vector<std::vector<uint8_t>> pages(120, pcxfile(2, 1, {0xC2, 0x00}));
    dos::Handle h = openbytes("many.dcx", dcxfile(pages));
    keys(kAnyKey + kIdle);
    ASSERT_TRUE(identify(h));
    EXPECT_EQ(source.pagecount, 99);
    // Entry 99 holds the zero that ends the table, after the 99 offsets in entries 0 to 98.
    EXPECT_EQ(source.offsets[99], 0u);
    EXPECT_TRUE(prog.reopen) << "the user is told once";
    prog.reopen = false;
    uint32_t ignored;
    // The second identify() must start from the beginning of the file again.
    dos::seek(h, 0, dos::kSeekSet, ignored);
    ASSERT_TRUE(identify(h));
    EXPECT_EQ(source.pagecount, 99);
    // The limit applies again but the message does not come back.
    EXPECT_FALSE(prog.reopen);
    dos::close(h);
}

TEST_F(PagevueFile, ShortHeaderAndBlockReadsEndTheProgram) {
    // Six bytes, where a PCX header needs 128.
    dos::Handle h = openbytes("short.pcx", std::vector<uint8_t>{0x0A, 5, 1, 1, 0, 0});
    pvsetfile(h);
    EXPECT_EXIT(readheader(h), ::testing::ExitedWithCode(10), "");
    // From here only 4 bytes remain for the 16 asked for. A short block read ends the program,
    // whereas single bytes and skips past the end, tried below, do not.
    pvseek(2);
    uint8_t buffer[16];
    EXPECT_EXIT(pvreadbytes(buffer, sizeof buffer), ::testing::ExitedWithCode(1), "");
    pvseek(0);
    // Words are read high byte first: 0Ah and 05h give 0A05h.
    EXPECT_EQ(pvgetword(), 0x0A05);
    EXPECT_EQ(pvtell(), 2u);
    // Moves from 2 to 12, beyond the end of the 6-byte file.
    pvskip(10);
    EXPECT_EQ(pvgetbyte(), 0xFF) << "past the end the reader yields 0xFF";
    dos::close(h);
}

TEST_F(PagevueFile, HeaderDump) {
    dos::Handle h = openfile(fixtures().fine);
    ASSERT_TRUE(identify(h));
    pvsetfile(h);
    pvseek(0);
    readheader(h);
    // It is given no handle, so the page's header must have been read beforehand.
    showheader(false);
    // Each pair is a screen row and the text expected there. The corners count from 0, so 216
    // bytes of 8 pixels give 1727 and 2200 rows give 2199.
    const char* rows[][2] = {
        {"6", "PCX HDR:"},
        {"7", "PCX ID          : 0x0A   (should be 0x0A)"},
        {"8", "Version         :    2   (should be 2 or higher)"},
        {"13", "X bottom right  : 1727   (full page is 1727)"},
        {"14", "Y bottom right  : 2199   (full page is 2200)"},
        {"15", "Disp Horiz Res  :  204   (ignored by fax service)"},
        {"17", "Palette         :        (should be 0)"},
        {"20", "Width in bytes  :  216"},
        {"21", "Reserved        : 60 bytes,should be 0"},
    };
    for (auto& r : rows) {
        std::string line = con::rowtext(std::stoi(r[0]));
        // The text starts at index 8 of the row, and only as many characters as expected are
        // compared, so whatever follows on the row is ignored.
        EXPECT_EQ(line.substr(8, std::strlen(r[1])), r[1]) << "row " << r[0];
    }
    // In the PC character set C9h and BCh are the top left and bottom right corners of a
    // double-line frame, so these two checks pin down its extent.
    EXPECT_EQ(con::charat(1, 1), 0xC9);
    EXPECT_EQ(con::charat(79, 23), 0xBC);
    dos::close(h);
}

} // namespace
