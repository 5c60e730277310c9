// Pages, text layout, control files and dial strings on their own, without a manager.
#include "manager/core/control_file.h"
#include "manager/core/errors.h"
#include "manager/core/pagefile.h"
#include "manager/core/render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace manager;
using Bytes = std::vector<uint8_t>;

// Ink falls on every fifth dot, shifted from row to row, and on the diagonal, so a row or column
// out of place shows up in the comparison.
Bitmap pattern(int width, int height) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x * 7 + y * 3) % 5 == 0 || x == y) b.set(x, y);
    return b;
}

// Compares dot by dot and not byte by byte, so padding bits after the last dot do not count. The
// sizes come first because the loops use the bounds of the first bitmap for both.
bool samePixels(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.ink(x, y) != b.ink(x, y)) return false;
    return true;
}

TEST(PageFiles, PcxAndDcxRoundTrip) {
    // The widths lie on both sides of a byte's end: 7 leaves one bit over, 8 fills the byte, 9 and
    // 17 need one bit of another.
    for (int width : {1, 7, 8, 9, 17, 1728}) {
        SCOPED_TRACE(width);
        const Bitmap page = pattern(width, 5);
        PcxImage back;
        ASSERT_EQ(decodePcx(encodePcx(page, 204, 98), back), "");
        EXPECT_TRUE(samePixels(page, back.page));
        EXPECT_EQ(back.hdpi, 204);
        EXPECT_EQ(back.vdpi, 98);
    }
    const Bytes dcx = encodeDcx({encodePcx(pattern(40, 3), 204, 196), encodePcx(pattern(16, 9), 204, 196)});
    // Spans own nothing: the bytes of the file must outlive them.
    std::vector<std::span<const uint8_t>> pages;
    ASSERT_EQ(dcxPages(dcx, pages), "");
    ASSERT_EQ(pages.size(), 2u);
    PcxImage second;
    // The second page is the one decoded, since finding it depends on the index and not just on
    // where the first page begins. Its size differs from the first page's, so a mix-up cannot
    // pass.
    ASSERT_EQ(decodePcx(pages[1], second), "");
    EXPECT_TRUE(samePixels(second.page, pattern(16, 9)));
}

TEST(PageFiles, DecodersRefuseBrokenFiles) {
    const Bytes good = encodePcx(pattern(64, 20), 204, 196);
    Bytes wrongSignature = good;
    wrongSignature[0] = 0x0B;
    Bytes huge = good;
    huge[8] = huge[9] = 0xFF; // 65536 dots across
    Bytes noLineLength = good;
    // Bytes 66 and 67 give the bytes per line; a row of 64 dots needs 8 of them.
    noLineLength[66] = noLineLength[67] = 0;
    // Each damaged file differs from a valid one in a single way, so the message shows which check
    // caught it. The ten-byte file begins with the right signature, 0x0A, so that only its length
    // is wrong.
    const struct {
        const char* name;
        Bytes data;
        const char* problem;
    } cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 128), "PCX data truncated"},
        {"last row missing", Bytes(good.begin(), good.end() - 8), "PCX data truncated"},
        {"signature", wrongSignature, "no PCX signature"},
        {"too large", huge, "PCX image too large"},
        {"line length", noLineLength, "PCX line length too short"},
        {"short", Bytes(10, 0x0A), "shorter than a PCX header"},
    };
    for (const auto& c : cases) {
        PcxImage image;
        EXPECT_EQ(decodePcx(c.data, image), c.problem) << c.name;
    }

    Bytes dcx = encodeDcx({good});
    std::vector<std::span<const uint8_t>> pages;
    Bytes outside = dcx;
    // Offsets are four bytes each, lowest byte first, starting at byte 4. Byte 7 is the top byte
    // of the first, which makes it at least 0x7F000000.
    outside[7] = 0x7F; // the first page beyond the end of the file
    EXPECT_EQ(dcxPages(outside, pages), "DCX page offset outside the file");
    // Six bytes hold the signature and only half of the first offset.
    EXPECT_EQ(dcxPages(Bytes(dcx.begin(), dcx.begin() + 6), pages), "DCX page index truncated");
    // All 1024 entries are filled, with no zero to end the list. Each reads 0x01010101, or
    // 16,843,009, in a file of 4100 bytes, so the complaint is about the offset.
    Bytes noEnd(4 + 1024 * 4, 1);
    std::memcpy(noEnd.data(), dcx.data(), 4);
    EXPECT_EQ(dcxPages(noEnd, pages), "DCX page offset outside the file");
    Bytes empty = dcx;
    // A zero offset ends the list, so a zero in the first place means a list without pages.
    std::fill(empty.begin() + 4, empty.begin() + 8, 0);
    EXPECT_EQ(dcxPages(empty, pages), "DCX file has no pages");
}

TEST(PageFiles, ColourImagesBecomeInkWhereTheyAreDark) {
    // 8 bits, one plane, a 256-colour palette after the data: index 1 dark red, index 2 yellow.
    Bytes pcx(128, 0);
    // The header is put together by hand because encodePcx starts from a Bitmap, which knows only
    // ink and paper.
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx[8] = 1; // 2 dots across, 1 row
    pcx[65] = 1;
    pcx[66] = 2;
    // Values below 0xC0 stand for themselves in PCX run coding, so 1 and 2 are the two dots. The
    // 0x0C marks the palette, whose 256 entries of 3 bytes make up the last 768 bytes of the file.
    pcx.insert(pcx.end(), {1, 2, 0x0C});
    pcx.resize(pcx.size() + 768, 0);
    const size_t palette = pcx.size() - 768;
    pcx[palette + 3] = 0x80;                    // index 1: (128, 0, 0)
    pcx[palette + 6] = pcx[palette + 7] = 0xFF; // index 2: (255, 255, 0)
    PcxImage image;
    ASSERT_EQ(decodePcx(pcx, image), "");
    // Red at half strength alone is dark and becomes ink; red and green at full strength make a
    // light yellow, which stays paper.
    EXPECT_TRUE(image.page.ink(0, 0));
    EXPECT_FALSE(image.page.ink(1, 0));
}

TEST(PageFiles, ImagesAreFittedToTheFaxWidthKeepingTheirShape) {
    // A page drawn at fine resolution goes out unchanged at fine, with half the rows at standard;
    // a small picture without a resolution grows to the full width with square dots.
    PcxImage fine{pattern(1728, 2200), 204, 196};
    EXPECT_TRUE(samePixels(fitImage(fine, kFaxWidth, kFineVdpi), fine.page));
    Bitmap standard = fitImage(fine, kFaxWidth, kStandardVdpi);
    EXPECT_EQ(standard.height, 1100);
    // A resolution of 0 stands for an unknown one. 1728 / 432 makes each dot 4 columns wide.
    PcxImage small{Bitmap(432, 100), 0, 0};
    small.page.set(0, 0);
    Bitmap grown = fitImage(small, kFaxWidth, kFineVdpi);
    EXPECT_EQ(grown.width, 1728);
    EXPECT_EQ(grown.height, 384); // 100 rows x 4, by 196/204
    // The single dot covers columns 0 to 3 and, at about 3.84 rows to a source row, rows 0 to 3.
    // Column 4 and row 4 already belong to the next dots, which are blank.
    EXPECT_TRUE(grown.ink(3, 3));
    EXPECT_FALSE(grown.ink(4, 4));
    // Halving keeps a one-row line.
    PcxImage line{Bitmap(1728, 2200), 204, 196};
    line.page.fillRect(0, 101, 1728, 1);
    // Rows 100 and 101 together become row 50. The line is on the odd one, so taking every other
    // row would lose it.
    EXPECT_TRUE(fitImage(line, kFaxWidth, kStandardVdpi).ink(800, 50));
    // A long strip becomes several pages, the same number at both resolutions.
    PcxImage strip{Bitmap(1728, 5000), 204, 196};
    EXPECT_EQ(fittedPageCount(strip), 3);
    // At standard resolution the strip has half the rows, but so does a page, and the count stays
    // at three.
    EXPECT_EQ(fitToPages(strip, kStandardVdpi).size(), 3u);
    EXPECT_EQ(fitToPages(fine, kStandardVdpi).size(), 1u);
    // A thin thread does not grow without bound: it is made narrower to fit eight pages.
    PcxImage thread{Bitmap(1, 30000), 0, 0};
    // At full width each dot would be 1728 columns wide and the thread about 49.8 million rows
    // long. The one dot sits in the last row, so the check at the end shows that the tail was not
    // cut off.
    thread.page.set(0, 29999);
    EXPECT_EQ(fittedPageCount(thread), kMaxImagePages);
    const std::vector<Bitmap> parts = fitToPages(thread, kFineVdpi);
    ASSERT_EQ(parts.size(), size_t(kMaxImagePages));
    int rows = 0;
    for (const Bitmap& part : parts) {
        // The pages keep the full fax width although the picture on them is narrower.
        EXPECT_EQ(part.width, kFaxWidth);
        rows += part.height;
    }
    EXPECT_LE(rows, kMaxImagePages * kFinePageRows);
    EXPECT_TRUE(parts.back().ink(0, parts.back().height - 1));
}

TEST(TextLayout, LinesAndPages) {
    // Passes the characters as bytes without copying them; the text only has to live until
    // paginateText returns.
    auto pages = [](const std::string& text, bool wide = false) {
        return paginateText(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), wide);
    };
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\r\n";
    // A page holds 60 lines in the normal layout and 80 in the wide one, so 100 lines split into
    // 60 and 40 or into 80 and 20.
    const TextPages p80 = pages(hundred), p132 = pages(hundred, true);
    ASSERT_EQ(p80.size(), 2u);
    EXPECT_EQ(p80[0].size(), 60u);
    EXPECT_EQ(p80[1].front(), "line 61");
    ASSERT_EQ(p132.size(), 2u);
    EXPECT_EQ(p132[0].size(), 80u);
    EXPECT_EQ(p132[1].size(), 20u);

    const std::string eighty(80, 'x');
    // An empty text still gives one page, without lines, while a form feed at the very end does
    // not open another. Some literals are split in two because a hex escape takes in every hex
    // digit that follows: "\x1ab" would be one character and not Ctrl-Z and a b.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::vector<std::string>> expected;
    } cases[] = {
        {"empty", "", {{}}},
        {"last line without its end", "a\nb", {{"a", "b"}}},
        {"a full line and its end are one line", eighty + "\nz\n", {{eighty, "z"}}},
        {"a long line wraps", eighty + "yy\n", {{eighty, "yy"}}},
        {"tabs every 8 columns", "a\tb\n", {{"a       b"}}},
        {"form feed starts a page", "a\fb\f", {{"a"}, {"b"}}},
        {"Ctrl-Z ends the text",
         "a\n\x1a"
         "b\n",
         {{"a"}}},
        {"printer control is dropped",
         "\x1b&l6D\x1b"
         "Eab\x07"
         "c\n",
         {{"abc"}}},
        {"a lone CR ends a line", "a\rb\r\n", {{"a", "b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pages(c.text), c.expected) << c.name;
    EXPECT_EQ(coverPageCount("short"), 1);
    std::string long_;
    // One line more than the first page takes, so the second page is needed for a single line.
    for (int i = 0; i < kCoverTextLinesFirstPage + 1; ++i) long_ += "x\n";
    EXPECT_EQ(coverPageCount(long_), 2);
}

TEST(TextLayout, TextIsDrawnOnItsLines) {
    Renderer renderer;
    ASSERT_EQ(renderer.ready(), "");
    for (int vdpi : {kFineVdpi, kStandardVdpi}) {
        SCOPED_TRACE(vdpi);
        // The first line is empty on purpose: text drawn one line too high would land in its place
        // and be counted there.
        const Bitmap page = renderer.textPage({"", "HHHH"}, false, vdpi);
        EXPECT_EQ(page.width, kFaxWidth);
        EXPECT_EQ(page.height, pageRows(vdpi));
        // Line 2 (6 lines per inch after a half-inch margin) has ink; line 1 and the rest none.
        const int line1 = vdpi / 2, line2 = line1 + vdpi / 6, line3 = line2 + vdpi / 6;
        // At 196 rows per inch the lines start at rows 98, 130 and 162, at 98 per inch at 49, 65
        // and 81. The last counter takes all other ink, including any in the top margin.
        size_t in1 = 0, in2 = 0, below = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                if (!page.ink(x, y)) continue;
                if (y >= line1 && y < line2)
                    ++in1;
                else if (y >= line2 && y < line3)
                    ++in2;
                else
                    ++below;
            }
        EXPECT_EQ(in1, 0u);
        EXPECT_GT(in2, 100u);
        EXPECT_EQ(below, 0u);
    }
    Renderer missing;
    // A font that cannot be loaded is reported by ready() as a text, as any other problem would
    // be.
    missing.setFont("/nonexistent/font.ttf");
    EXPECT_NE(missing.ready(), "");
}

// ---- Control files --------------------------------------------------------------------------------

Bytes controlFile(uint8_t type, const std::string& cover, size_t records, bool coverFlag = true) {
    ControlFile f;
    f.header.eventType = type;
    f.header.transferType = cas::kTransferStandard;
    // The count in the header has to agree with the records that follow, as parseControlFile
    // checks the two against each other.
    f.header.fileCount = uint16_t(records);
    f.header.coverPage = coverFlag ? 1 : 0;
    cas::setField(f.header.phoneNumber, "555-0102");
    // Without cover text the file ends right after the header, which the test below relies on for
    // its 383 bytes.
    if (type != cas::kEventPolledReceive) f.setCoverText(cover);
    f.records.resize(records);
    for (size_t i = 0; i < records; ++i)
        cas::setField(f.records[i].path, "C:\\DOC" + std::to_string(i) + ".TXT");
    return cas::writeControlFile(f);
}

TEST(ControlFiles, TheLayoutIsChecked) {
    ControlFile cf;
    const Bytes send = controlFile(cas::kEventSend, "Hi", 2);
    ASSERT_EQ(parseControlFile(send, true, cf), 0);
    // 383 bytes of header, two of "Hi" and its NUL put the first record at 386.
    EXPECT_EQ(cf.header.firstFileOffset.get(), 386);
    EXPECT_EQ(cf.coverText(), "Hi");
    EXPECT_EQ(cf.records.size(), 2u);
    const Bytes poll = controlFile(cas::kEventPolledReceive, "", 0, false);
    ASSERT_EQ(poll.size(), 383u);
    EXPECT_EQ(parseControlFile(poll, true, cf), 0);

    // Takes the bytes by value, so each case changes its own copy and the valid file stays whole.
    // Calls can be nested to change both bytes of a field.
    auto with = [&](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    Bytes noNul = send;
    // Fills the number's whole field, so no NUL is left to end it.
    std::fill(noNul.begin() + 0x0C, noNul.begin() + 0x0C + 47, 'x');
    Bytes coverUnended = send;
    // The cover text lies at 383 and 384, and 385 is its NUL.
    coverUnended[385] = '!';
    // Offsets are into the valid file. A low byte of 0x10 turns the record offset 386, or 0x0182,
    // into 0x0110, which is 272 and inside the header; 0x7FFF is past the end. The date word
    // 0x1A5E packs year 13 from 1980, month 2 and day 30, and 25 << 3 puts 25 into the hour bits.
    // From 386 on, the bytes are those of the first record: file type, text size and, 0x0F further
    // on, the path.
    const struct {
        const char* name;
        Bytes bytes;
        bool withRecords;
        int16_t code;
    } cases[] = {
        {"short header", Bytes(send.begin(), send.begin() + 382), true, kErrControlMalformed},
        {"received fax", with(send, 0, cas::kEventReceive), true, kErrControlMalformed},
        {"transfer type", with(send, 1, 3), true, kErrControlMalformed},
        {"phone number without NUL", noNul, true, kErrControlMalformed},
        {"cover text without NUL", coverUnended, true, kErrControlMalformed},
        {"offset inside the header", with(send, 0x0A, 0x10), true, kErrControlMalformed},
        {"offset past the end", with(with(send, 0x0A, 0xFF), 0x0B, 0x7F), true, kErrControlMalformed},
        {"February 30", with(with(send, 6, 0x5E), 7, 0x1A), true, kErrBadDate}, // 1993-02-30
        {"25 o'clock", with(send, 5, 25 << 3), true, kErrBadTime},
        {"a record missing", Bytes(send.begin(), send.end() - 1), true, kErrRecordMalformed},
        {"file type 3", with(send, 386, 3), true, kErrRecordMalformed},
        {"text size 2", with(send, 387, 2), true, kErrRecordMalformed},
        {"empty path", with(send, 386 + 0x0F, 0), true, kErrRecordMalformed},
        {"records for A3h", send, false, kErrRecordMalformed},
        {"poll with records", with(poll, 8, 1), true, kErrRecordMalformed},
        {"nothing to send", controlFile(cas::kEventSend, "", 0, false), true, kErrNothingToSend},
    };
    for (const auto& c : cases) EXPECT_EQ(parseControlFile(c.bytes, c.withRecords, cf), c.code) << c.name;
    // A cover page alone is something to send; bytes after the records are not looked at.
    Bytes coverOnly = controlFile(cas::kEventSend, "text", 0);
    // The header announces no records, so the 128 zero bytes must not be taken for one.
    coverOnly.resize(coverOnly.size() + 128, 0);
    EXPECT_EQ(parseControlFile(coverOnly, true, cf), 0);
}

TEST(DialStrings, WhatIsDialled) {
    // The digits are those of the number alone: in "9,AB/77,0555,,77" only the third part between
    // commas. A leading + is left out of them but a leading 00 stays, and both mark the number as
    // international. Blanks around a name in braces are dropped, and empty braces are no name.
    const struct {
        const char* dial;
        bool valid;
        const char* digits;
        const char* name;
        bool international;
    } cases[] = {
        {"555-0102", true, "5550102", "", false},
        {"9,AB/77,0555,,77", true, "0555", "", false},
        {"+49 89 1234", true, "49891234", "", true},
        {"0049891234", true, "0049891234", "", true},
        {"{ Head Office }", true, "", "Head Office", false},
        {"{}", false, "", "", false},
        {"", false, "", "", false},
        {"abc", false, "", "", false},
    };
    for (const auto& c : cases) {
        const Dialled d = analyseDialString(c.dial);
        EXPECT_EQ(d.valid, c.valid) << c.dial;
        EXPECT_EQ(d.digits, c.digits) << c.dial;
        EXPECT_EQ(d.name, c.name) << c.dial;
        EXPECT_EQ(d.international, c.international) << c.dial;
    }
    // Brackets, blanks and hyphens are allowed in a number, but blanks alone are not one, and
    // letters spoil it even after valid digits.
    EXPECT_EQ(checkFaxNumber("(089) 123-45"), 0);
    EXPECT_EQ(checkFaxNumber("{Office}"), 0);
    EXPECT_EQ(checkFaxNumber("  "), kFailBadNumber);
    EXPECT_EQ(checkFaxNumber("555 CALL"), kFailBadNumber);
    EXPECT_TRUE(numberMatches("5550102", "5550102"));
    EXPECT_TRUE(numberMatches("5550102", "95550102")); // a line prefix
    // One extra digit in front passes as a line prefix, five do not.
    EXPECT_FALSE(numberMatches("5550102", "123455550102"));
    // The order of the arguments matters: a second number shorter than the first does not match,
    // even though the first ends with it.
    EXPECT_FALSE(numberMatches("5550102", "550102"));
}

} // namespace
