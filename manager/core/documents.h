// Documents of today as fax pages: PDF and PostScript through Ghostscript's library, PNG, JPEG
// and TIFF through their readers. Each page or image becomes one fax page 1728 dots across;
// grey is dithered (by the interpreter's halftone for PDF and PostScript), so that photos keep
// their shades and black text stays solid.
#pragma once

#include "manager/core/pagefile.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace manager {

// Largest image accepted, in pixels; a file claiming more is refused before it is decoded.
constexpr int64_t kMaxImagePixels = 40'000'000;

// Grey pixels, 0 black to 255 white; square unless the file gave a resolution (dpi, 0 when not).
struct GreyImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    int hdpi = 0, vdpi = 0;
};

// Scaled to 1728 dots across (narrower when that would be longer than a page) with rows for
// `vdpi`, and dithered to ink.
Bitmap fitGreyPage(const GreyImage& image, int vdpi);

// Empty on success, else what is wrong (the reader's own message). At most `maxPages` pages
// are made; a document with more gives "too many pages" and no pages.
std::string renderModernDocument(std::span<const uint8_t> bytes, uint8_t fileType, int vdpi, size_t maxPages,
                                 std::vector<Bitmap>& pages);
// The pages it would make, found without drawing them where the reader allows.
std::string countModernPages(std::span<const uint8_t> bytes, uint8_t fileType, size_t maxPages, size_t& pages);
constexpr const char* kTooManyPages = "too many pages";

// A folder of the manager's own under TMPDIR (as it was at the first use), or under `parent`
// (made when missing), removed with all in it; its path is empty when it could not be made.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const char* prefix, const std::string& parent = "");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace manager
