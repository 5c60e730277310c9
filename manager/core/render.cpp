/*
 * Sets code page 437 text and cover pages as one-bit fax bitmaps. Text is cut into lines and pages
 * by paginateText, which needs no font; Renderer then places the lines on a grid worked out from
 * the page geometry and the vertical resolution. Characters come through a cache of glyphs that
 * FreeType draws on first use, so the font is loaded once and kept. The cover is counted and drawn
 * by separate functions that must paginate alike, because the total is printed on the cover
 * itself. Without a usable font characters are skipped, so callers ask ready() first.
 */
#include "manager/core/render.h"
#include "host/video/cp437.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace manager {

namespace {

// Below 80h the text's own characters (its controls are laid out before they are drawn).
char32_t unicodeOf(uint8_t c) {
    return c < 0x80 ? char32_t(c) : video::cp437ToUnicode(c);
}

constexpr int kMarginDots = 64;                             // left and right
constexpr int kTextWidthDots = kFaxWidth - 2 * kMarginDots; // 1600

// Cover page rows, in text lines of the 80-column grid.
constexpr int kCoverLogoLines = 10, kCoverFieldLine = 11, kCoverRuleLine = 16, kCoverTextLine = 18;

// Dot rows per text line, left as a fraction: 196 dpi at 6 lines per inch gives 32.67. Callers
// round only the finished position.
double pitch(bool wide, int vdpi) {
    return double(vdpi) / textGeometry(wide).linesPerInch;
}
int topMargin(int vdpi) {
    return vdpi / 2;
}
int baselineOf(int line, bool wide, int vdpi) {
    return topMargin(vdpi) + int(std::lround((line + 0.8) * pitch(wide, vdpi)));
}
// 20 dots at 80 columns but about 12.12 at 132, hence a double.
double cellWidth(bool wide) {
    return double(kTextWidthDots) / textGeometry(wide).columns;
}

} // namespace

TextGeometry textGeometry(bool wide) {
    return wide ? TextGeometry{132, 80, 8} : TextGeometry{80, 60, 6};
}

TextPages paginateText(std::span<const uint8_t> text, bool wide) {
    const TextGeometry g = textGeometry(wide);
    TextPages pages(1);
    std::string line;
    bool breakPending = false;
    // A new page is opened only when a line arrives for it, so a form feed at the end of the text
    // leaves no blank page, and several in a row, or one at the very start, add none either.
    auto emit = [&] {
        if (breakPending || int(pages.back().size()) == g.linesPerPage) {
            if (!pages.back().empty()) pages.emplace_back();
            breakPending = false;
        }
        pages.back().push_back(line);
        line.clear();
    };
    bool open = false;    // characters seen since the last line end
    bool wrapped = false; // the last line ended by wrapping, so a line end right after it ends nothing
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = text[i];
        if (c == 0x1A) break;
        // At most 32 bytes are skipped for the parameters, so a sequence without its capital
        // letter can't swallow the rest of the text.
        if (c == 0x1B) {
            // ESC and its command; parameterised sequences run to their capital letter.
            if (i + 1 < text.size()) {
                const uint8_t kind = text[++i];
                if (kind == '&' || kind == '(' || kind == ')' || kind == '*' || kind == '%')
                    for (int n = 0; n < 32 && i + 1 < text.size(); ++n)
                        if (uint8_t p = text[++i]; p >= '@' && p <= 'Z') break;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            // A line of exactly 80 characters has already been emitted by wrapping; its CR LF must
            // not add an empty line after it.
            if (!wrapped) emit();
            open = wrapped = false;
            continue;
        }
        if (c == '\f') {
            // Only an unfinished line is emitted here. A form feed straight after a line end just
            // sets the break.
            if (open) emit();
            open = wrapped = false;
            breakPending = true;
            continue;
        }
        if (c == '\t') {
            // At least one space is added: from column 3 the line grows to 8, from 8 to 16. The
            // column limit matters at 132, which is no multiple of 8.
            do line.push_back(' ');
            while (line.size() % 8 != 0 && int(line.size()) < g.columns);
        } else if (c >= 0x20) {
            line.push_back(char(c));
        } else {
            continue;
        }
        open = true;
        wrapped = false;
        // Wrapping at once keeps a line from ever exceeding the columns.
        if (int(line.size()) >= g.columns) {
            emit();
            open = false;
            wrapped = true;
        }
    }
    if (open) emit();
    return pages;
}

// Must agree with Renderer::cover: the lines of all text pages are strung together, so form feeds
// only end lines here. The division rounds up: 42 lines give 1 page, 43 to 102 give 2, and 103
// give 3.
int coverPageCount(const std::string& coverText) {
    const TextPages text = paginateText(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(coverText.data()), coverText.size()),
        false);
    size_t lines = 0;
    for (const auto& page : text) lines += page.size();
    const int rest = std::max(0, int(lines) - kCoverTextLinesFirstPage);
    const int perPage = textGeometry(false).linesPerPage;
    return 1 + (rest + perPage - 1) / perPage;
}

// ---- The font -------------------------------------------------------------------------------------

struct Renderer::Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face goes first, since FT_Done_FreeType also destroys the faces that still belong to the
    // library.
    ~Font() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Renderer::Renderer() : fontPath_(kDefaultFont) {}
Renderer::~Renderer() = default;

// Success and failure are both remembered, so a font is tried once and setFont has to come before
// the first drawing. On an early return the half-built Font releases what it had opened.
std::string Renderer::ready() {
    if (font_) return "";
    if (!fontError_.empty()) return fontError_;
    auto font = std::make_unique<Font>();
    if (FT_Init_FreeType(&font->library) != 0) return fontError_ = "cannot start FreeType";
    if (FT_New_Face(font->library, fontPath_.c_str(), 0, &font->face) != 0)
        return fontError_ = "cannot load the font " + fontPath_;
    if (!FT_IS_SCALABLE(font->face)) return fontError_ = "the font " + fontPath_ + " is not scalable";
    font_ = std::move(font);
    return "";
}

// Null only when the font can't be used. A character that fails to load is cached as an empty
// glyph and not tried again. Returned pointers stay valid as the cache grows, because a std::map
// doesn't move its elements.
const Renderer::Glyph* Renderer::glyph(uint8_t character, bool wide, int vdpi, int scale) {
    const auto key = std::make_tuple(character, wide, vdpi, scale);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;
    if (!ready().empty()) return nullptr;
    FT_Face face = font_->face;
    // The advance fills the cell across; the height follows the line pitch.
    const double advance =
        face->max_advance_width > 0 ? double(face->max_advance_width) / face->units_per_EM : 0.6;
    // The size is that of the em, so the cell is divided by the advance per em; 72 over the
    // resolution turns dots into points. Width and height are set apart because fax dots aren't
    // square.
    const double widthPoints = cellWidth(wide) * scale / advance * 72.0 / kFaxHdpi;
    const double heightPoints = 0.85 * 72.0 / textGeometry(wide).linesPerInch * scale;
    Glyph g;
    // FreeType takes sizes in 64ths of a point.
    if (FT_Set_Char_Size(face, FT_F26Dot6(widthPoints * 64), FT_F26Dot6(heightPoints * 64), kFaxHdpi,
                         FT_UInt(vdpi)) == 0 &&
        FT_Load_Char(face, unicodeOf(character), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) ==
            0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.bits = Bitmap(int(b.width), int(b.rows));
        for (unsigned y = 0; y < b.rows; ++y) {
            // The cast keeps the product signed, as a bitmap's pitch may be negative.
            const uint8_t* src = b.buffer + ptrdiff_t(y) * b.pitch;
            for (unsigned x = 0; x < b.width; ++x) {
                const bool on =
                    b.pixel_mode == FT_PIXEL_MODE_MONO ? (src[x / 8] & (0x80 >> (x % 8))) : src[x] >= 128;
                if (on) g.bits.set(int(x), int(y));
            }
        }
    }
    return &glyphs_.emplace(key, std::move(g)).first->second;
}

void Renderer::drawLine(Bitmap& page, const std::string& text, double x, int baseline, bool wide, int vdpi,
                        int scale) {
    const double cell = cellWidth(wide) * scale;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == ' ') continue;
        const Glyph* g = glyph(c, wide, vdpi, scale);
        if (!g || g->bits.width == 0) continue;
        // Each cell is placed from its index, so the fraction of a wide cell doesn't build up.
        // FreeType's top is measured upwards from the baseline, hence the minus.
        page.draw(g->bits, int(std::lround(x + i * cell)) + g->left, baseline - g->top);
    }
}

Bitmap Renderer::textPage(const std::vector<std::string>& lines, bool wide, int vdpi) {
    Bitmap page(kFaxWidth, pageRows(vdpi));
    for (size_t i = 0; i < lines.size(); ++i)
        drawLine(page, lines[i], kMarginDots, baselineOf(int(i), wide, vdpi), wide, vdpi);
    return page;
}

std::vector<Bitmap> Renderer::cover(const CoverFields& fields, int vdpi) {
    std::vector<Bitmap> pages;
    Bitmap first(kFaxWidth, pageRows(vdpi));
    const int logoTop = topMargin(vdpi);
    const int logoRows = int(kCoverLogoLines * pitch(false, vdpi));
    if (fields.logo)
        first.draw(fitInBox(*fields.logo, kTextWidthDots / 2, logoRows, vdpi), kMarginDots, logoTop);
    // The title, three times the text size, in the right half of the logo box.
    drawLine(first, "FAX", kMarginDots + kTextWidthDots * 0.6, baselineOf(5, false, vdpi), false, vdpi, 3);
    const std::pair<const char*, std::string> rows[] = {
        {"To:      ", fields.destination},
        {"Fax:     ", fields.phone},
        {"From:    ", fields.sender},
        {"Date:    ", fields.date},
        {"Pages:   ", std::to_string(fields.totalPages) + " including this page"},
    };
    // The labels are 9 characters long, so a value cut to 70 keeps the row within 79 of the 80
    // columns.
    for (size_t i = 0; i < std::size(rows); ++i)
        drawLine(first, rows[i].first + rows[i].second.substr(0, 70), kMarginDots,
                 baselineOf(kCoverFieldLine + int(i), false, vdpi), false, vdpi);
    const int rule = topMargin(vdpi) + int((kCoverRuleLine + 0.5) * pitch(false, vdpi));
    first.fillRect(kMarginDots, rule, kTextWidthDots, std::max(2, vdpi / 49));

    std::vector<std::string> lines;
    const TextPages text = paginateText(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fields.text.data()), fields.text.size()),
        false);
    for (const auto& page : text) lines.insert(lines.end(), page.begin(), page.end());
    size_t next = 0;
    // The same limit as in coverPageCount; the text that remains continues on ordinary text pages.
    for (; next < lines.size() && next < size_t(kCoverTextLinesFirstPage); ++next)
        drawLine(first, lines[next], kMarginDots, baselineOf(kCoverTextLine + int(next), false, vdpi), false,
                 vdpi);
    pages.push_back(std::move(first));
    const size_t perPage = size_t(textGeometry(false).linesPerPage);
    while (next < lines.size()) {
        const size_t end = std::min(lines.size(), next + perPage);
        pages.push_back(textPage(
            std::vector<std::string>(lines.begin() + long(next), lines.begin() + long(end)), false, vdpi));
        next = end;
    }
    return pages;
}

// The strip is three quarters of the top margin, 73 of 98 rows at 196 dpi, so it ends above the
// first text line. Cutting the text at 132 characters keeps it inside the right margin.
void Renderer::stampHeaderLine(Bitmap& page, const std::string& text, int vdpi) {
    const int strip = std::min(page.height, topMargin(vdpi) * 3 / 4);
    for (int y = 0; y < strip; ++y) std::fill(page.row(y), page.row(y) + page.stride, 0);
    drawLine(page, text.substr(0, size_t(textGeometry(true).columns)), kMarginDots, strip * 3 / 4, true,
             vdpi);
}

} // namespace manager
