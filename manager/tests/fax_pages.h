// Fax pages for the engine's tests and benchmark: pages drawn in memory and TIFF-F files written
// and read by libtiff, independent of the manager's own page code.
#pragma once

#include <random>
#include <string>
#include <tiffio.h>
#include <vector>

namespace manager::faxpages {

constexpr int kWidth = 1728, kStride = kWidth / 8;

struct Page {
    int rows = 0;
    bool fine = true;
    std::vector<uint8_t> bits; // 1 = black, rows of kStride bytes
};

// A page with something like text on it: lines of glyphs made of strokes, different on every page.
inline Page makePage(int rows, bool fine, unsigned seed) {
    Page p{rows, fine, std::vector<uint8_t>(size_t(rows) * kStride, 0)};
    std::mt19937 rng(seed);
    auto fill = [&](int x, int y, int w, int h) {
        for (int yy = y; yy < std::min(rows, y + h); ++yy)
            for (int xx = x; xx < std::min(kWidth, x + w); ++xx)
                p.bits[size_t(yy) * kStride + size_t(xx) / 8] |= uint8_t(0x80 >> (xx % 8));
    };
    const int scale = fine ? 2 : 1, lineHeight = 16 * scale, glyphHeight = 10 * scale;
    for (int y = 60; y + lineHeight < rows - 60; y += lineHeight) {
        if (rng() % 8 == 0) continue; // a blank line now and then
        const int length = 200 + int(rng() % 1300);
        for (int x = 100; x < 100 + length; x += 20) {
            if (rng() % 6 == 0) continue; // a space
            fill(x, y, 2, glyphHeight);                                       // the stem
            fill(x, y + int(rng() % unsigned(glyphHeight)), 12, scale + 1);   // a bar
            if (rng() & 1) fill(x + 11, y, 2, glyphHeight);                   // a second stem
        }
    }
    return p;
}

inline bool writeTiff(const std::string& path, const std::vector<Page>& pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.rows);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, p.fine ? 196.0f : 98.0f);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(pages.size()));
        for (int y = 0; y < p.rows; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t*>(p.bits.data() + size_t(y) * kStride), uint32_t(y), 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

inline std::vector<Page> readTiff(const std::string& path) {
    std::vector<Page> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    do {
        uint32_t w = 0, h = 0;
        float yres = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        Page p{int(h), yres > 150, std::vector<uint8_t>(size_t(h) * kStride, 0)};
        if (w == uint32_t(kWidth))
            for (uint32_t y = 0; y < h; ++y) {
                TIFFReadScanline(t, p.bits.data() + size_t(y) * kStride, y, 0);
                if (photometric == PHOTOMETRIC_MINISBLACK)
                    for (int i = 0; i < kStride; ++i) p.bits[size_t(y) * kStride + size_t(i)] ^= 0xFF;
            }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

} // namespace manager::faxpages
