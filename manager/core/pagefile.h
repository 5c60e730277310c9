// Fax pages as the manager handles them: one-bit bitmaps, and the PCX and DCX files they come
// from and go to. The decoders take any bytes and either give whole pages or say what is wrong;
// nothing here touches the spool, so the fuzz targets drive it directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace manager {

// A page of ink: bit set = black. Rows are `stride` bytes, most significant bit first.
struct Bitmap {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bits;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), stride((w + 7) / 8), bits(size_t(stride) * size_t(h), 0) {}
    bool ink(int x, int y) const {
        return bits[size_t(y) * size_t(stride) + size_t(x / 8)] & (0x80 >> (x % 8));
    }
    void set(int x, int y) { bits[size_t(y) * size_t(stride) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); }
    uint8_t* row(int y) { return bits.data() + size_t(y) * size_t(stride); }
    const uint8_t* row(int y) const { return bits.data() + size_t(y) * size_t(stride); }
    // Draws `other` with its top left corner at (x, y), clipped to this bitmap (ink is added).
    void draw(const Bitmap& other, int x, int y);
    void fillRect(int x, int y, int w, int h);
    size_t inkCount() const;
};

// A decoded PCX image with the resolution its header claims (0 when it claims none).
struct PcxImage {
    Bitmap page;
    int hdpi = 0, vdpi = 0;
};

// Largest image the decoder accepts, in pixels per side.
constexpr int kMaxPcxWidth = 16384, kMaxPcxHeight = 32768;
// Most pages a DCX file holds (its index has 1024 slots, the last one always zero).
constexpr size_t kMaxDcxPages = 1023;

// Empty on success, else what is wrong. Colour images become ink where they are dark.
std::string decodePcx(std::span<const uint8_t> data, PcxImage& image);
// True when `data` starts with the DCX signature.
bool isDcx(std::span<const uint8_t> data);
// The byte ranges of a DCX file's pages; empty on success, else what is wrong.
std::string dcxPages(std::span<const uint8_t> data, std::vector<std::span<const uint8_t>>& pages);

// A one-plane PCX of `page` (white where there is no ink) with the given resolution.
std::vector<uint8_t> encodePcx(const Bitmap& page, int hdpi, int vdpi);
// A DCX of already encoded PCX pages (at most kMaxDcxPages).
std::vector<uint8_t> encodeDcx(const std::vector<std::vector<uint8_t>>& pcxPages);

// Fax page geometry: 1728 dots across at 204 dpi; 196 (fine) or 98 (standard) lines per inch.
constexpr int kFaxWidth = 1728, kFaxHdpi = 204;
constexpr int kFineVdpi = 196, kStandardVdpi = 98;
constexpr int kFinePageRows = 2200, kStandardPageRows = 1100;

int pageRows(int vdpi); // kFinePageRows or kStandardPageRows

// An image fitted to `width` dots across at kFaxHdpi, with rows for `vdpi`: its aspect is kept
// (from the resolution its header claims, else square pixels). Reductions keep thin lines by
// letting any ink in a source area mark the dot.
Bitmap fitImage(const PcxImage& image, int width, int vdpi);
// The same, scaled to fit inside `maxWidth` x `maxHeight` dots without being enlarged beyond
// `width` across.
Bitmap fitInBox(const PcxImage& image, int maxWidth, int maxHeight, int vdpi);

// An image fitted to the fax width as pages: split into page lengths when it is more than half
// as long again as a page. An image longer than kMaxImagePages pages is made narrower to fit.
constexpr int kMaxImagePages = 8;
std::vector<Bitmap> fitToPages(const PcxImage& image, int vdpi);
int fittedPageCount(const PcxImage& image);

// The cost of sending a page, in bits, as a one-dimensional fax code would have it: a code word
// per run of white or black, longer for long runs, and an end-of-line word per row.
uint64_t faxCodeBits(const Bitmap& page);

} // namespace manager
