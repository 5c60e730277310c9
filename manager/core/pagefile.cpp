/*
 * Reads and writes PCX and DCX images and fits them to fax pages. Decoding turns a PCX of various
 * colour layouts into a one-bit Bitmap in which a set bit is ink, and fitting then scales that
 * bitmap to the fax width while keeping the picture's aspect. A DCX file is first split into its
 * PCX pages, each of which is decoded by itself. The decoders report trouble as a text, and an
 * empty text means success. The functions share no state, so each result depends only on the
 * arguments.
 */
#include "manager/core/pagefile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace manager {

namespace {

constexpr size_t kPcxHeader = 128;
constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
constexpr size_t kDcxSlots = 1024;
constexpr uint64_t kMaxPixels = uint64_t(1) << 26; // 8 MB of bitmap

// Put together byte by byte, so it works at odd addresses and on any byte order. The caller checks
// that the bytes are there.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool dark(int r, int g, int b) {
    // A brightness weighted in thousandths, compared with the middle of the range without
    // fractions. Pure red gives 299 * 255 = 76245, below 128000, and counts as dark; pure green
    // gives 149685 and stays white.
    return 299 * r + 587 * g + 114 * b < 128 * 1000;
}

// The palette a PCX image's pixel values go through: its header's 16 colours, or the 256-colour
// palette after the image data.
struct Palette {
    std::array<std::array<uint8_t, 3>, 256> colours{};
    // False means that the file brought no usable palette, and pixel values are then read as
    // shades of grey.
    bool present = false;
};

} // namespace

// ---- Bitmap ---------------------------------------------------------------------------------------

void Bitmap::draw(const Bitmap& other, int x, int y) {
    // Lays the other bitmap's ink over this one. White dots are skipped, so ink already here
    // stays, and parts outside this bitmap are clipped, which makes negative positions valid.
    for (int sy = 0; sy < other.height; ++sy) {
        const int dy = y + sy;
        if (dy < 0 || dy >= height) continue;
        const uint8_t* src = other.row(sy);
        uint8_t* dst = row(dy);
        for (int sx = 0; sx < other.width; ++sx) {
            if (!(src[sx / 8] & (0x80 >> (sx % 8)))) continue;
            const int dx = x + sx;
            if (dx >= 0 && dx < width) dst[dx / 8] |= uint8_t(0x80 >> (dx % 8));
        }
    }
}

void Bitmap::fillRect(int x, int y, int w, int h) {
    // The limits are clipped before the loops, so a rectangle partly or wholly outside the page is
    // fine.
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx) set(xx, yy);
}

size_t Bitmap::inkCount() const {
    size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) n += ink(x, y) ? 1 : 0;
    return n;
}

// ---- PCX ------------------------------------------------------------------------------------------

std::string decodePcx(std::span<const uint8_t> data, PcxImage& image) {
    // Cleared first, so nothing of an earlier image remains. After an error the image may be half
    // filled, so callers must look at the returned text before using it.
    image = PcxImage{};
    if (data.size() < kPcxHeader) return "shorter than a PCX header";
    const uint8_t* h = data.data();
    if (h[0] != 0x0A) return "no PCX signature";
    const uint8_t encoding = h[2], bpp = h[3], planes = h[65];
    if (encoding > 1) return "unknown PCX encoding";
    // The window's corners are inclusive: 0 to 1727 is 1728 dots wide, hence the + 1 below.
    const int xmin = le16(h + 4), ymin = le16(h + 6), xmax = le16(h + 8), ymax = le16(h + 10);
    if (xmax < xmin || ymax < ymin) return "PCX window is empty";
    const int width = xmax - xmin + 1, height = ymax - ymin + 1;
    // Multiplied in 64 bits, and checked before the bitmap is allocated, so a header alone cannot
    // ask for a huge one.
    if (width > kMaxPcxWidth || height > kMaxPcxHeight || uint64_t(width) * uint64_t(height) > kMaxPixels)
        return "PCX image too large";
    const bool supported = (bpp == 1 && planes >= 1 && planes <= 4) || (bpp == 2 && planes == 1) ||
                           (bpp == 4 && planes == 1) ||
                           (bpp == 8 && (planes == 1 || planes == 3 || planes == 4));
    if (!supported) return "unsupported PCX colour layout";
    const size_t bytesPerLine = le16(h + 66);
    // Compared in bits: 1728 dots at 1 bit need at least 216 bytes. The pixel loops below index
    // the line by x without further checks and rely on this.
    if (bytesPerLine == 0 || bytesPerLine * 8 < size_t(width) * bpp) return "PCX line length too short";
    // A scanline holds the planes one after another, each bytesPerLine long.
    const size_t scanline = bytesPerLine * planes;
    const std::span<const uint8_t> body = data.subspan(kPcxHeader);
    // A run byte pair yields at most 63 bytes: a body too small to fill the image is cut short.
    const uint64_t needed = uint64_t(scanline) * uint64_t(height);
    // A generous upper limit, since it counts 63 for every byte although a run takes two. It
    // refuses hopeless files early; the decoding loop still checks each byte it takes.
    const uint64_t most = encoding == 1 ? uint64_t(body.size()) * 63 : uint64_t(body.size());
    if (most < needed) return "PCX data truncated";

    Palette palette;
    // The large palette is the last 769 bytes: the marker 0x0C, then 256 colours of three bytes.
    // The size test keeps it from reaching into the header.
    if (bpp == 8 && planes == 1 && data.size() >= kPcxHeader + 769 && data[data.size() - 769] == 0x0C) {
        palette.present = true;
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                palette.colours[size_t(i)][size_t(c)] = data[data.size() - 768 + size_t(i * 3 + c)];
    } else if (bpp * planes <= 4) {
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) palette.colours[size_t(i)][size_t(c)] = h[16 + i * 3 + c];
        // A header palette of nothing but zeros would make every colour black, so it counts as
        // missing.
        palette.present = std::any_of(h + 16, h + 64, [](uint8_t b) { return b != 0; });
    }
    // Two-colour images: 1 is white unless the header's palette says colour 1 is the darker one.
    bool oneIsInk = false;
    if (bpp == 1 && planes == 1 && palette.present) {
        auto lum = [&](int i) {
            const auto& c = palette.colours[size_t(i)];
            return 299 * c[0] + 587 * c[1] + 114 * c[2];
        };
        // With equal brightness, as when both colours are the same, 1 stays white.
        oneIsInk = lum(1) < lum(0);
    }

    image.page = Bitmap(width, height);
    image.hdpi = le16(h + 12);
    image.vdpi = le16(h + 14);
    std::vector<uint8_t> line(scanline);
    size_t at = 0;
    // The run state lives outside the row loop, so a run may go on from one scanline into the
    // next.
    unsigned repeat = 0;
    uint8_t value = 0;
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < scanline; ++i) {
            if (encoding == 0) {
                if (at >= body.size()) return "PCX data truncated";
                line[i] = body[at++];
                continue;
            }
            // A loop rather than a single test, because a run of length zero (0xC0 and a value)
            // yields nothing and the next code has to be read.
            while (repeat == 0) {
                if (at >= body.size()) return "PCX data truncated";
                uint8_t c = body[at++];
                // Both top bits set mark a count in the low six bits, and the value follows: 0xC5
                // 0x00 stands for five zero bytes. Any other byte stands for itself once.
                if ((c & 0xC0) == 0xC0) {
                    if (at >= body.size()) return "PCX data truncated";
                    repeat = c & 0x3F;
                    value = body[at++];
                } else {
                    repeat = 1;
                    value = c;
                }
            }
            line[i] = value;
            --repeat;
        }
        uint8_t* out = image.page.row(y);
        if (bpp == 1 && planes == 1) {
            for (int x = 0; x < width; ++x) {
                bool one = line[size_t(x / 8)] & (0x80 >> (x % 8));
                // Ink is wherever the bit equals the ink value: set bits when 1 is ink, clear bits
                // otherwise. The width limits the loop, so padding at the end of the line leaves
                // no marks.
                if (one == oneIsInk) out[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            int r = 0, g = 0, b = 0;
            if (bpp == 8 && planes >= 3) {
                // Red, green and blue are the first three planes; a fourth is read past but not
                // used.
                r = line[size_t(x)];
                g = line[bytesPerLine + size_t(x)];
                b = line[2 * bytesPerLine + size_t(x)];
            } else {
                unsigned index = 0;
                if (bpp == 1) {
                    // Each plane gives one bit of the colour number, plane 0 the lowest.
                    for (unsigned p = 0; p < planes; ++p)
                        if (line[p * bytesPerLine + size_t(x / 8)] & (0x80 >> (x % 8))) index |= 1u << p;
                } else {
                    const size_t bit = size_t(x) * bpp;
                    // Packed pixels start at the high end of the byte. With 2 bits and x = 5 the
                    // pixel starts at bit 10, so it is in byte 1 and is shifted right by 4.
                    index = (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                }
                if (palette.present) {
                    const auto& c = palette.colours[index];
                    r = c[0];
                    g = c[1];
                    b = c[2];
                } else {
                    // Spreads the values evenly from black to white: with 2 bits they become 0,
                    // 85, 170 and 255, of which the first two count as dark.
                    r = g = b = int(index * 255 / ((1u << (bpp * planes)) - 1));
                }
            }
            if (dark(r, g, b)) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return "";
}

// Writes a two-colour, run-length coded PCX that decodePcx reads back to the same dots. The
// palette makes colour 1 white, so the bits are the reverse of those in the Bitmap.
std::vector<uint8_t> encodePcx(const Bitmap& page, int hdpi, int vdpi) {
    // Rounded up to whole 16-bit units: 1728 dots take 216 bytes, 1729 take 218.
    const size_t bytesPerLine = size_t((page.width + 15) / 16 * 2); // PCX lines are an even length
    std::vector<uint8_t> out(kPcxHeader, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = 1;
    // The window's last column and row, as its first ones stay 0. The max keeps an empty page from
    // wrapping round to 65535.
    put16(out, 8, uint16_t(std::max(page.width, 1) - 1));
    put16(out, 10, uint16_t(std::max(page.height, 1) - 1));
    put16(out, 12, uint16_t(hdpi));
    put16(out, 14, uint16_t(vdpi));
    // Colour 0 black, colour 1 white.
    out[19] = out[20] = out[21] = 0xFF;
    out[65] = 1;
    put16(out, 66, uint16_t(bytesPerLine));
    put16(out, 68, 1);
    std::vector<uint8_t> line(bytesPerLine);
    for (int y = 0; y < page.height; ++y) {
        // Starts out white, so the bytes between the page's stride and the even line length add no
        // ink.
        std::fill(line.begin(), line.end(), 0xFF);
        const uint8_t* src = page.row(y);
        for (size_t i = 0; i < size_t(page.stride); ++i) line[i] = uint8_t(~src[i]);
        // The spare bits of the last byte are made white whatever the bitmap holds there. For a
        // width of 1725 five bits are in use and 0xFF >> 5 sets the other three.
        if (page.width % 8) line[size_t(page.stride) - 1] |= uint8_t(0xFF >> (page.width % 8));
        for (size_t i = 0; i < bytesPerLine;) {
            size_t run = 1;
            while (i + run < bytesPerLine && run < 63 && line[i + run] == line[i]) ++run;
            // A count has six bits, hence runs of at most 63. A single byte with both top bits set
            // needs a count too, or a reader would take it for one: 0xFF is written as 0xC1 0xFF.
            // Runs stop at the end of a row.
            if (run > 1 || (line[i] & 0xC0) == 0xC0) out.push_back(uint8_t(0xC0 | run));
            out.push_back(line[i]);
            i += run;
        }
    }
    return out;
}

// ---- DCX ------------------------------------------------------------------------------------------

bool isDcx(std::span<const uint8_t> data) {
    return data.size() >= 4 && std::memcmp(data.data(), kDcxMagic, 4) == 0;
}

// The pages are views into `data`, not copies, so the file's bytes must outlive them. Their
// contents are not looked at here; a broken page shows up when it is decoded.
std::string dcxPages(std::span<const uint8_t> data, std::vector<std::span<const uint8_t>>& pages) {
    pages.clear();
    if (!isDcx(data)) return "no DCX signature";
    std::vector<uint32_t> offsets;
    for (size_t slot = 0;; ++slot) {
        // The index needs a zero entry to end it, so at most 1023 of its 1024 slots can name
        // pages.
        if (slot == kDcxSlots) return "DCX page index has no end";
        const size_t at = 4 + slot * 4;
        if (at + 4 > data.size()) return "DCX page index truncated";
        uint32_t offset = le32(data.data() + at);
        if (offset == 0) break;
        // The signature and one index entry already take 8 bytes, so no page can start earlier.
        if (offset < 8 || offset >= data.size()) return "DCX page offset outside the file";
        offsets.push_back(offset);
    }
    if (offsets.empty()) return "DCX file has no pages";
    for (size_t i = 0; i < offsets.size(); ++i) {
        size_t end = data.size();
        // A page reaches to the next one's start. When the next offset is not larger, as in a file
        // with its pages out of order, it reaches to the end of the file instead: offsets 4100 and
        // 9000 in 12000 bytes give pages of 4900 and 3000 bytes.
        if (i + 1 < offsets.size() && offsets[i + 1] > offsets[i]) end = offsets[i + 1];
        pages.push_back(data.subspan(offsets[i], end - offsets[i]));
    }
    return "";
}

std::vector<uint8_t> encodeDcx(const std::vector<std::vector<uint8_t>>& pcxPages) {
    const size_t count = std::min(pcxPages.size(), kMaxDcxPages);
    // The whole index is reserved and zeroed in advance, so the first page starts at 4100 and the
    // unused slots end the list. Pages beyond kMaxDcxPages are left out.
    std::vector<uint8_t> out(4 + kDcxSlots * 4, 0);
    std::memcpy(out.data(), kDcxMagic, 4);
    for (size_t i = 0; i < count; ++i) {
        // The current size is where the next page will begin, so the offset must be written before
        // the page is appended.
        put32(out, 4 + i * 4, uint32_t(out.size()));
        out.insert(out.end(), pcxPages[i].begin(), pcxPages[i].end());
    }
    return out;
}

// ---- Fitting --------------------------------------------------------------------------------------

namespace {

// Any ink in the source area of a dot marks it; enlarging repeats dots.
Bitmap resample(const Bitmap& src, int dw, int dh) {
    Bitmap out(std::max(dw, 1), std::max(dh, 1));
    if (src.width <= 0 || src.height <= 0) return out;
    std::vector<int> x0(size_t(out.width)), x1(size_t(out.width));
    for (int dx = 0; dx < out.width; ++dx) {
        // Each target column covers the source columns from x0 up to, not including, x1. Shrinking
        // 10 columns to 4 gives 0-2, 2-5, 5-7 and 7-10, so no source dot is lost and thin lines
        // survive. When enlarging, the max keeps at least one column in each range.
        x0[size_t(dx)] = int(int64_t(dx) * src.width / out.width);
        x1[size_t(dx)] = std::max(x0[size_t(dx)] + 1, int(int64_t(dx + 1) * src.width / out.width));
    }
    const bool sameWidth = out.width == src.width;
    std::vector<uint8_t> merged(size_t(src.stride));
    for (int dy = 0; dy < out.height; ++dy) {
        const int y0 = int(int64_t(dy) * src.height / out.height);
        const int y1 = std::max(y0 + 1, int(int64_t(dy + 1) * src.height / out.height));
        std::fill(merged.begin(), merged.end(), 0);
        for (int y = y0; y < y1 && y < src.height; ++y) {
            const uint8_t* r = src.row(y);
            // The source rows are merged first, so the columns have to be searched only once per
            // target row.
            for (size_t i = 0; i < merged.size(); ++i) merged[i] |= r[i];
        }
        uint8_t* dst = out.row(dy);
        if (sameWidth) {
            // Bitmaps of equal width have the same row layout, so the merged row can be copied as
            // it is.
            std::memcpy(dst, merged.data(), merged.size());
            continue;
        }
        for (int dx = 0; dx < out.width; ++dx) {
            bool ink = false;
            for (int x = x0[size_t(dx)]; x < x1[size_t(dx)] && !ink; ++x)
                ink = merged[size_t(x / 8)] & (0x80 >> (x % 8));
            if (ink) dst[dx / 8] |= uint8_t(0x80 >> (dx % 8));
        }
    }
    return out;
}

// The lower limit also shuts out zero, which the divisions by a resolution depend on.
bool plausibleDpi(int dpi) {
    return dpi >= 10 && dpi <= 2400;
}

// Whether the header's resolution fields hold a resolution: some writers put the image's size
// there instead.
bool knownResolution(const PcxImage& image) {
    return plausibleDpi(image.hdpi) && plausibleDpi(image.vdpi) &&
           !(image.hdpi == image.page.width && image.vdpi == image.page.height);
}

// Rows for an image `width` dots across at kFaxHdpi, keeping its aspect.
int fittedRows(const PcxImage& image, int width, int vdpi) {
    // Without a believable resolution the dots are taken as square. With vdpi equal to kFaxHdpi,
    // an image of 1000 by 500 square dots fitted to width 200 gets 100 rows; at 200 by 100 dpi its
    // dots are twice as tall as wide and it gets 200.
    const bool known = knownResolution(image);
    const double pixelAspect = known ? double(image.hdpi) / double(image.vdpi) : 1.0;
    const double rows =
        double(width) * image.page.height * pixelAspect * vdpi / (double(image.page.width) * kFaxHdpi);
    // Rounded to the nearest row and clamped while still a double, because converting a value too
    // large for an int is undefined.
    return int(std::clamp(rows + 0.5, 1.0, double(1 << 30)));
}

} // namespace

Bitmap fitImage(const PcxImage& image, int width, int vdpi) {
    // Never more rows than the longest image may have, so that a thin strip cannot grow without
    // bound; fitToPages narrows such a strip instead.
    const int rows = fittedRows(image, width, vdpi);
    if (rows > kMaxImagePages * pageRows(vdpi) * 4) {
        // The rows shrink in proportion to the width, so a strip ten times too long gets a tenth
        // of the width. The max keeps at least one column.
        const int narrowed = std::max(1, int(int64_t(width) * kMaxImagePages * pageRows(vdpi) / rows));
        return resample(image.page, narrowed, std::min(rows, fittedRows(image, narrowed, vdpi)));
    }
    return resample(image.page, width, rows);
}

Bitmap fitInBox(const PcxImage& image, int maxWidth, int maxHeight, int vdpi) {
    // The image's natural size on the fax: its dots converted from its own resolution to kFaxHdpi,
    // or taken one to one when the resolution is unknown. maxWidth must be at least 1 for the
    // clamp.
    int width = knownResolution(image) ? image.page.width * kFaxHdpi / image.hdpi : image.page.width;
    width = std::clamp(width, 1, maxWidth);
    int rows = fittedRows(image, width, vdpi);
    // Too tall for the box, so the width is cut by the same factor: 600 rows in a box of 300 halve
    // it. The min catches what rounding may leave over.
    if (rows > maxHeight) {
        width = std::max(1, int(int64_t(width) * maxHeight / rows));
        rows = std::min(maxHeight, fittedRows(image, width, vdpi));
    }
    return resample(image.page, width, rows);
}

int pageRows(int vdpi) {
    // Any resolution other than the standard one is treated as fine.
    return vdpi == kStandardVdpi ? kStandardPageRows : kFinePageRows;
}

int fittedPageCount(const PcxImage& image) {
    // Counted at fine resolution whatever the fax will use, so the count does not change with the
    // resolution.
    const int page = kFinePageRows;
    const int rows = std::min(fittedRows(image, kFaxWidth, kFineVdpi), kMaxImagePages * page);
    // Up to one and a half pages stay together as one long page; beyond that the count is rounded
    // up. If a page had 1000 rows, 1500 rows would give 1 page and 1501 would give 2.
    return rows <= page * 3 / 2 ? 1 : (rows + page - 1) / page;
}

std::vector<Bitmap> fitToPages(const PcxImage& image, int vdpi) {
    std::vector<Bitmap> pages;
    const int rows = fittedRows(image, kFaxWidth, vdpi), longest = kMaxImagePages * pageRows(vdpi);
    Bitmap whole;
    if (rows > longest) {
        // A strip longer than the pages allow is made narrower instead, at the left edge.
        const int width = std::max(1, int(int64_t(kFaxWidth) * longest / rows));
        Bitmap narrow = resample(image.page, width, std::min(longest, fittedRows(image, width, vdpi)));
        // The narrowed picture is put on a page of full width, since the parts cut below must all
        // be kFaxWidth dots wide.
        whole = Bitmap(kFaxWidth, narrow.height);
        whole.draw(narrow, 0, 0);
    } else {
        whole = resample(image.page, kFaxWidth, rows);
    }
    const int count = fittedPageCount(image);
    if (count == 1) {
        pages.push_back(std::move(whole));
        return pages;
    }
    // Even parts, so that the count is the same at both resolutions.
    for (int i = 0; i < count; ++i) {
        // Each part starts where the one before ended, so no row is lost or repeated: 1000 rows in
        // 3 parts start at 0, 333 and 666, and the last one gets the extra row.
        const int top = int(int64_t(i) * whole.height / count);
        const int rows = std::max(1, int(int64_t(i + 1) * whole.height / count) - top);
        Bitmap part(whole.width, rows);
        // One block copy is enough, as the part has the same width and therefore the same stride.
        std::memcpy(part.bits.data(), whole.row(top), size_t(rows) * size_t(whole.stride));
        pages.push_back(std::move(part));
    }
    return pages;
}

// Estimates the size of a page in fax code without encoding it: each row costs 12 bits, and each
// run 7, or 16 from 64 dots on. A blank row of 1728 dots comes to 12 + 16 = 28 bits.
uint64_t faxCodeBits(const Bitmap& page) {
    uint64_t bits = 0;
    for (int y = 0; y < page.height; ++y) {
        bits += 12; // end of line
        const uint8_t* r = page.row(y);
        bool colour = false; // rows start with a white run
        int run = 0;
        for (int x = 0; x < page.width; ++x) {
            // Bytes all of the run's colour go whole; most of a page is white.
            if (x % 8 == 0 && x + 8 <= page.width && r[x / 8] == (colour ? 0xFF : 0x00)) {
                run += 8;
                // Together with the loop's own step this moves on by 8 dots.
                x += 7;
                continue;
            }
            bool ink = r[x / 8] & (0x80 >> (x % 8));
            if (ink != colour) {
                // Pays for the run that just ended. A row that starts with ink pays for an empty
                // white run first: 8 dark and 8 white dots cost 12 + 7 + 7 + 7 = 33 bits.
                bits += 7 + (run >= 64 ? 9 : 0);
                colour = ink;
                run = 0;
            }
            ++run;
        }
        // The last run meets no change of colour, so it is added after the row.
        bits += 7 + (run >= 64 ? 9 : 0);
    }
    return bits;
}

} // namespace manager
