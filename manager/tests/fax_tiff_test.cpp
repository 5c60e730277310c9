// Fax files as TIFF class F: written in each coding, read back exactly, opened by the standard
// tools, and broken files refused without a word on standard error.
#include "common/cas/records.h"
#include "manager/core/documents.h"
#include "manager/core/fax_tiff.h"
#include "tests/support/casd_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace manager;
using Bytes = std::vector<uint8_t>;

// Text-like strokes and a dithered band, so that both codings' long and short runs occur.
Bitmap faxPage(int width, int height, int seed) {
    // Three kinds of ink share the page, so each row has something to code and adjacent rows
    // differ: strokes in 12 rows out of every 36, a dithered band just below the middle, and a
    // diagonal that moves one dot per row.
    Bitmap page(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With seed 1 a cell is 6 dots wide and the second of every four is blank, so runs of
            // 18 ink dots alternate with 6 white ones; a larger seed stretches both.
            const bool stroke = (y / 12) % 3 == 0 && (x / (5 + seed)) % 4 != 1;
            // A step in x adds 31, which is 3 modulo 7, so the remainders go 0, 3, 6, 2, 5, 1, 4
            // and ink runs are single dots with gaps of one or two.
            const bool band = y > height / 2 && y < height / 2 + 40 && (x * 31 + y * 17 + seed) % 7 < 3;
            if (stroke || band || x == y) page.set(x, y);
        }
    return page;
}

// The two pages differ in height, pattern and vertical resolution, so a reader that carried one
// page's values over to the other would be noticed. The tests below rely on the order: 300 fine
// rows first, then 150 standard ones.
std::vector<PcxImage> twoPages() {
    return {PcxImage{faxPage(kFaxWidth, 300, 1), kFaxHdpi, kFineVdpi},
            PcxImage{faxPage(kFaxWidth, 150, 2), kFaxHdpi, kStandardVdpi}};
}

testsupport::RunResult tool(const std::string& path, const std::vector<std::string>& args) {
    return testsupport::runProgram(path, args);
}

TEST(FaxTiff, EachCodingRoundTripsBitForBit) {
    struct Case {
        FaxCoding coding;
        const char* name;
    } cases[] = {{FaxCoding::mh, "MH"}, {FaxCoding::mr, "MR"}, {FaxCoding::mmr, "MMR"}};
    // The third page added here is 1001 dots wide, which is 125 full bytes and a single dot in the
    // next one.
    std::vector<PcxImage> pages = twoPages();
    // A width that ends inside a byte: the padding bits must not come back as ink.
    pages.push_back(PcxImage{faxPage(1001, 40, 3), kFaxHdpi, kFineVdpi});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaxTiffTags tags{c.coding, "+1 555 0102", "77", 0};
        std::string problem;
        // Failure is reported through the string, which stays empty on success, so it is checked
        // before the bytes are used.
        const Bytes file = encodeFaxTiff(pages, tags, problem);
        ASSERT_EQ(problem, "");
        std::vector<PcxImage> back;
        FaxTiffTags read;
        ASSERT_EQ(decodeFaxTiff(file, kMaxDcxPages, back, &read), "");
        ASSERT_EQ(back.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            // Widths of 1001 and 1008 need the same 126 bytes, so the sizes are compared on their
            // own and not left to the comparison of the bits.
            EXPECT_EQ(back[i].page.width, pages[i].page.width);
            EXPECT_EQ(back[i].page.height, pages[i].page.height);
            EXPECT_TRUE(back[i].page.bits == pages[i].page.bits) << "page " << i;
            EXPECT_EQ(back[i].hdpi, kFaxHdpi);
            EXPECT_EQ(back[i].vdpi, pages[i].vdpi);
        }
        EXPECT_EQ(read.station, "+1 555 0102");
        EXPECT_EQ(read.subaddress, "77");
        EXPECT_EQ(read.coding, c.coding);
    }
}

TEST(FaxTiff, TheStandardToolsReadTheFile) {
    testsupport::TempDir dir;
    const std::string path = dir.file("fax.tif");
    // The time given falls in November 2023; only the "20" of the year is looked for below, so the
    // local time zone cannot change the result.
    ASSERT_EQ(writeFaxTiff(path, twoPages(), {FaxCoding::mmr, "ACME SALES", "", 1700000000}), "");

    const testsupport::RunResult info = tool("/usr/bin/tiffinfo", {path});
    ASSERT_EQ(info.status, 0) << info.err;
    // tiffinfo can print warnings and still exit with 0, so an empty standard error is a stricter
    // check than the status.
    EXPECT_EQ(info.err, "");
    // Each text is searched for in the whole output, not in a given page's part. tiffinfo counts
    // pages from 0, hence "0-2" and "1-2" for the two pages.
    for (const char* shown :
         {"Subfile Type: multi-page document", "Image Width: 1728 Image Length: 300", "Image Length: 150",
          "Resolution: 204, 196 pixels/inch", "Resolution: 204, 98 pixels/inch", "Compression Scheme: CCITT Group 4",
          "Photometric Interpretation: min-is-white", "FillOrder: lsb-to-msb", "Page Number: 0-2", "Page Number: 1-2",
          "ImageDescription: ACME SALES", "Software: casd", "DateTime: 20"})
        EXPECT_NE(info.out.find(shown), std::string::npos) << shown << "\n" << info.out;

    // ImageMagick: two pages of the size written.
    const testsupport::RunResult identify = tool("/usr/bin/identify", {"-format", "%w %h %z\\n", path});
    ASSERT_EQ(identify.status, 0) << identify.err;
    // The standard page is reported with the 150 rows stored, not doubled. The format was passed
    // with a backslash and an n, which identify itself turns into the line end.
    EXPECT_EQ(identify.out, "1728 300 1\n1728 150 1\n");

    // tiff2pdf: a PDF of two pages.
    const std::string pdf = dir.file("fax.pdf");
    const testsupport::RunResult converted = tool("/usr/bin/tiff2pdf", {"-o", pdf, path});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const testsupport::RunResult pdfInfo = tool("/usr/bin/pdfinfo", {pdf});
    ASSERT_EQ(pdfInfo.status, 0) << pdfInfo.err;
    // The run of spaces is pdfinfo's column padding and part of the text searched for.
    EXPECT_NE(pdfInfo.out.find("Pages:           2"), std::string::npos) << pdfInfo.out;
}

TEST(FaxTiff, FilesOfOtherWritersAreRead) {
    testsupport::TempDir dir;
    const std::string ours = dir.file("fax.tif");
    const std::vector<PcxImage> pages = twoPages();
    ASSERT_EQ(writeFaxTiff(ours, pages, {FaxCoding::mr, "", "", 0}), "");
    // Uncompressed and LZW bilevel (exact), and a grey page made ink where it is dark.
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {"uncompressed", "/usr/bin/tiffcp", {"-c", "none", ours, dir.file("none.tif")}},
        {"lzw", "/usr/bin/tiffcp", {"-c", "lzw", ours, dir.file("lzw.tif")}},
        {"grey", "/usr/bin/convert", {ours, "-depth", "8", "-type", "Grayscale", dir.file("grey.tif")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::RunResult made = tool(c.program, c.args);
        ASSERT_EQ(made.status, 0) << made.err;
        std::vector<PcxImage> back;
        ASSERT_EQ(readFaxTiff(c.args.back(), kMaxDcxPages, back), "");
        ASSERT_EQ(back.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            // The grey copy also comes back exactly: the source has only black and white dots, so
            // none lies near the limit between ink and paper.
            EXPECT_TRUE(back[i].page.bits == pages[i].page.bits) << "page " << i;
            EXPECT_EQ(back[i].vdpi, pages[i].vdpi);
        }
    }
}

TEST(FaxTiff, BrokenFilesAreRefusedQuietly) {
    std::string problem;
    const Bytes whole = encodeFaxTiff(twoPages(), {FaxCoding::mh, "", "", 0}, problem);
    ASSERT_EQ(problem, "");
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. In either byte order
    // it becomes at least 0x7F7F7F, over 8 million, while both pages uncompressed would take only
    // 97,200 bytes.
    Bytes badDirectory = whole;
    // The first directory's offset points past the end.
    badDirectory[4] = badDirectory[5] = badDirectory[6] = 0x7F;
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(whole.begin(), whole.begin() + 8)},
        {"cut in half", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2))},
        {"garbage", Bytes(4000, 0x5A)},
        {"directory past the end", badDirectory},
        {"signature and garbage", [] {
             // The header is valid and puts the directory at byte 8, where the garbage starts. Its
             // first two bytes, 0 and 0x25, read as 0x2500 or 9472 entries of 12 bytes each, with
             // only 500 bytes there.
             Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
             for (int i = 0; i < 500; ++i) b.push_back(uint8_t(i * 37));
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PcxImage> pages;
        // GoogleTest allows one capture of standard error at a time, so each round has to end its
        // own before the next begins.
        testing::internal::CaptureStderr();
        const std::string refused = decodeFaxTiff(c.bytes, kMaxDcxPages, pages);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(refused, "");
        // A refused file must leave no pages behind, even one cut in half, where some data could
        // still be decoded.
        EXPECT_TRUE(pages.empty());
    }
    std::vector<PcxImage> pages;
    // One page fewer than the file has: it is refused as a whole and not shortened to the first
    // page.
    EXPECT_EQ(decodeFaxTiff(whole, 1, pages), kTooManyPages);
    // A fax without pages gives no bytes and a reason. The string was empty until here, so the
    // reason can only come from this call.
    EXPECT_TRUE(encodeFaxTiff({}, {}, problem).empty());
    EXPECT_NE(problem, "");
    EXPECT_NE(readFaxTiff("/nonexistent/fax.tif", 10, pages), "");
}

// A fax file sent as a document keeps its shape: standard lines are doubled for a fine fax.
TEST(FaxTiff, AStandardFaxSentAsADocumentKeepsItsShape) {
    const Bitmap standard = faxPage(kFaxWidth, 200, 4);
    std::string problem;
    const Bytes file = encodeFaxTiff({PcxImage{standard, kFaxHdpi, kStandardVdpi}}, {}, problem);
    ASSERT_EQ(problem, "");
    std::vector<Bitmap> pages;
    ASSERT_EQ(renderModernDocument(file, cas::kFileTiff, kFineVdpi, 10, pages), "");
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].width, kFaxWidth);
    ASSERT_EQ(pages[0].height, 400);
    // 200 rows at 98 per inch become 400 at 196, so rows 0 and 1 must both equal row 0 of the
    // original, rows 2 and 3 row 1, and so on.
    for (int y = 0; y < pages[0].height; ++y)
        ASSERT_EQ(std::memcmp(pages[0].row(y), standard.row(y / 2), size_t(standard.stride)), 0) << "row " << y;
}

} // namespace
