// Fax pages for the engine's tests and benchmark: pages with something like text on them, and
// how many rows of a received page differ from the page sent.
#pragma once

#include "manager/core/pagefile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <vector>

namespace manager::faxpages {

constexpr int kWidth = 1728;

// Lines of glyphs made of strokes, different for every seed.
inline PcxImage makePage(int rows, bool fine, unsigned seed) {
    PcxImage p{Bitmap(kWidth, rows), kFaxHdpi, fine ? kFineVdpi : kStandardVdpi};
    std::mt19937 rng(seed);
    const int scale = fine ? 2 : 1, lineHeight = 16 * scale, glyphHeight = 10 * scale;
    for (int y = 60; y + lineHeight < rows - 60; y += lineHeight) {
        if (rng() % 8 == 0) continue; // a blank line now and then
        const int length = 200 + int(rng() % 1300);
        for (int x = 100; x < 100 + length; x += 20) {
            if (rng() % 6 == 0) continue;                                              // a space
            p.page.fillRect(x, y, 2, glyphHeight);                                     // the stem
            p.page.fillRect(x, y + int(rng() % unsigned(glyphHeight)), 12, scale + 1); // a bar
            if (rng() & 1) p.page.fillRect(x + 11, y, 2, glyphHeight);                 // a second stem
        }
    }
    return p;
}

// Rows of `got` that differ from `sent`, a missing or extra row counting as one.
inline int differentRows(const Bitmap& sent, const Bitmap& got) {
    if (sent.width != got.width) return std::max(sent.height, got.height);
    int n = std::abs(sent.height - got.height);
    for (int y = 0; y < std::min(sent.height, got.height); ++y)
        n += std::memcmp(sent.row(y), got.row(y), size_t(sent.stride)) != 0;
    return n;
}

// The pages of a DCX file; a page that does not decode is an empty one.
inline std::vector<PcxImage> dcxImages(std::span<const uint8_t> dcx) {
    std::vector<PcxImage> out;
    std::vector<std::span<const uint8_t>> parts;
    if (!dcxPages(dcx, parts).empty()) return out;
    for (auto part : parts) {
        out.emplace_back();
        if (!decodePcx(part, out.back()).empty()) out.back() = PcxImage{};
    }
    return out;
}

} // namespace manager::faxpages
