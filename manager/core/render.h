// Documents become fax pages: text set in a monospace font (FreeType, DejaVu Sans Mono by
// default) at 80 or 132 columns, PCX and DCX pages fitted to the fax width, and the cover page
// drawn from the control file's header. Layout is fixed by the page, not by the font, so page
// counts are known before anything is drawn.
#pragma once

#include "manager/core/pagefile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace manager {

// Text pages: 80 columns at 6 lines per inch (60 lines), or 132 columns at 8 (80 lines), on a page
// 11 inches long with half-inch margins; the same at both resolutions.
struct TextGeometry {
    int columns, linesPerPage, linesPerInch;
};
TextGeometry textGeometry(bool wide);

// The lines of a text document (code page 437 bytes) page by page: tabs every 8 columns, long
// lines wrapped, form feed starts a page, Ctrl-Z ends the text, printer control sequences (ESC
// and what follows) and other control characters dropped. An empty text is one empty page.
using TextPages = std::vector<std::vector<std::string>>;
TextPages paginateText(std::span<const uint8_t> text, bool wide);

// The cover page: a logo box and the title, the header fields, then the cover text (80
// columns), continued on further pages when it is long.
constexpr int kCoverTextLinesFirstPage = 42;
struct CoverFields {
    std::string destination, phone, sender, date;
    int totalPages = 0; // the cover pages included
    std::string text;   // code page 437
    std::optional<PcxImage> logo;
};
int coverPageCount(const std::string& coverText);

class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The TrueType font to draw text with; loaded on first use.
    void setFont(std::string path) { fontPath_ = std::move(path); }
    // Empty when the font is ready, else why not.
    std::string ready();

    Bitmap textPage(const std::vector<std::string>& lines, bool wide, int vdpi);
    std::vector<Bitmap> cover(const CoverFields& fields, int vdpi);
    // Writes a line of small text across the top margin (cleared first).
    void stampHeaderLine(Bitmap& page, const std::string& text, int vdpi);

private:
    struct Glyph {
        Bitmap bits;
        int left = 0, top = 0;
    };
    const Glyph* glyph(uint8_t character, bool wide, int vdpi, int scale);
    // Draws code page 437 text with its baseline at `baseline`, one character per cell.
    void drawLine(Bitmap& page, const std::string& text, double x, int baseline, bool wide, int vdpi,
                  int scale = 1);

    struct Font;
    std::unique_ptr<Font> font_;
    std::string fontPath_;
    std::string fontError_;
    std::map<std::tuple<uint8_t, bool, int, int>, Glyph> glyphs_;
};

constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

} // namespace manager
