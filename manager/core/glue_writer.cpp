/*
 * Turns bitmaps into the bytes of a glue page file and refuses sizes the format cannot hold.
 * writeGlue checks the pages first, writes the common page rectangle, then has putPage add each
 * page while it notes where that page began; the table of those positions closes the file. putPage
 * measures the ink of each row once and cuts the page into bands, which putBand writes through
 * putRow. The helpers add to one shared vector, so the order of calls is the file's layout.
 */
#include "manager/core/glue_writer.h"

#include "common/cas/gluefile.h"

#include <algorithm>

namespace manager {

namespace {

// A white stretch this long costs more as empty rows than a new band's opcode and header.
constexpr int kBandGap = 1 + int(glue::kBandHeader) + 1;
constexpr int kSizeCode = 0x0A;
constexpr int kMaxLiteral = 128, kMaxRun = 129;

// The bytes of a row up to its last byte of ink.
int inkedLength(const uint8_t* row, int length) {
    while (length > 0 && row[length - 1] == 0) --length;
    return length;
}

// One coded row: its length byte, then PackBits.
void putRow(std::vector<uint8_t>& out, const uint8_t* row, int length) {
    // The coded length is known only after coding, so a zero holds its place and is patched by
    // index, since a pointer would dangle once the vector grows. A blank row keeps the zero and
    // costs one byte.
    const size_t lengthAt = out.size();
    out.push_back(0);
    int i = 0;
    while (i < length) {
        int run = 1;
        while (i + run < length && run < kMaxRun && row[i + run] == row[i]) ++run;
        // A pair counts as a run only at the row's end; elsewhere it would split a literal and
        // save nothing. The count byte is 1 - run, so three equal bytes become 0xFE and the byte.
        if (run >= 3 || (run == 2 && i + run == length)) {
            out.push_back(uint8_t(1 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // Literal bytes up to the next run of three.
        int end = i;
        while (end < length && end - i < kMaxLiteral &&
               !(end + 2 < length && row[end] == row[end + 1] && row[end] == row[end + 2]))
            ++end;
        out.push_back(uint8_t(end - i - 1));
        out.insert(out.end(), row + i, row + end);
        i = end;
    }
    // The widest row, 252 bytes without runs, is coded as literals of 128 and 124 with a count
    // byte each: 254, which fits here.
    out[lengthAt] = uint8_t(out.size() - lengthAt - 1);
}

// Rows `start` to `end` of the page; `inked` holds each row's length up to its last ink.
void putBand(std::vector<uint8_t>& out, const Bitmap& page, const std::vector<int>& inked, int start,
             int end) {
    const int rowLength = *std::max_element(inked.begin() + start, inked.begin() + end);
    out.push_back(glue::kBand);
    uint8_t header[glue::kBandHeader] = {};
    auto field = [&](size_t at, int value) {
        header[at] = uint8_t(value >> 8);
        header[at + 1] = uint8_t(value);
    };
    field(glue::kRowLength, rowLength);
    field(glue::kBandTop, start);
    field(glue::kBandLeft, 0);
    field(glue::kBandBottom, end);
    field(glue::kStartRow, start);
    out.insert(out.end(), header, header + sizeof header);
    for (int y = start; y < end; ++y) putRow(out, page.row(y), inked[size_t(y)]);
}

void putPage(std::vector<uint8_t>& out, const Bitmap& page) {
    glue::put16(out, kSizeCode);
    for (int value : {0, 0, page.height, page.stride * 8}) glue::put16(out, value);
    out.insert(out.end(), std::begin(glue::kPageCode), std::end(glue::kPageCode));
    std::vector<int> inked(size_t(page.height));
    for (int y = 0; y < page.height; ++y) inked[size_t(y)] = inkedLength(page.row(y), page.stride);
    // Bands run from a row with ink to the last one before a long white stretch.
    int y = 0;
    while (y < page.height) {
        while (y < page.height && inked[size_t(y)] == 0) ++y;
        if (y == page.height) break;
        const int start = y;
        // `last` is the latest row with ink, `white` the blank rows since. Ink on rows 3 and 5
        // alone gives one band from 3 to 6, with row 4 coded as empty.
        int last = y, white = 0;
        for (++y; y < page.height && white < kBandGap; ++y) {
            if (inked[size_t(y)] == 0) {
                ++white;
            } else {
                last = y;
                white = 0;
            }
        }
        putBand(out, page, inked, start, last + 1);
        y = last + 1;
    }
    out.push_back(glue::kEnd);
}

// Stride and size of `bits` are checked because the coding reads page.row(y) over the whole stride
// without a test of its own. A height of 0 passes and gives a page without bands.
std::string checkPage(const Bitmap& page, size_t index) {
    const std::string which = "page " + std::to_string(index + 1);
    if (page.width <= 0 || page.height < 0 || page.stride != (page.width + 7) / 8 ||
        page.bits.size() < size_t(page.stride) * size_t(page.height))
        return which + " is no bitmap";
    if (page.stride > kMaxGlueRowBytes)
        return which + " is " + std::to_string(page.width) + " dots wide, more than a glue file holds (" +
               std::to_string(kMaxGlueRowBytes * 8) + ")";
    if (page.height > kMaxGlueRows)
        return which + " has " + std::to_string(page.height) + " rows, more than a glue file holds (" +
               std::to_string(kMaxGlueRows) + ")";
    return "";
}

} // namespace

std::string writeGlue(std::span<const Bitmap> pages, std::vector<uint8_t>& out) {
    out.clear();
    if (pages.empty()) return "no pages";
    int rows = 0, width = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (std::string problem = checkPage(pages[i], i); !problem.empty()) return problem;
        rows = std::max(rows, pages[i].height);
        width = std::max(width, pages[i].stride * 8);
    }
    // Paper and page rectangle: the largest page.
    for (int twice = 0; twice < 2; ++twice)
        for (int value : {0, 0, rows, width}) glue::put16(out, value);
    std::vector<uint32_t> positions;
    positions.reserve(pages.size());
    for (const Bitmap& page : pages) {
        positions.push_back(uint32_t(out.size()));
        putPage(out, page);
        // The table still to come takes 4 bytes per page and 4 for its own position. Counting them
        // after each page also keeps the 32-bit casts of the positions exact.
        if (out.size() + 4 * (pages.size() + 1) > kMaxGlueBytes) {
            out.clear();
            return "the pages make a glue file larger than 2 GB";
        }
    }
    const uint32_t table = uint32_t(out.size());
    for (uint32_t at : positions) glue::put32(out, at);
    glue::put32(out, table);
    return "";
}

} // namespace manager
