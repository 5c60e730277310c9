/*
 * Renders the current video memory into a buffer of RGB values. drawScreen takes the graphics path
 * only when the adapter is out of text mode and reports a layout; otherwise it draws text cells
 * from attribute looks and font glyphs. Both paths set the size and clear the pixels before
 * drawing, so a Picture can be reused between calls.
 */
#include "host/frontends/picture.h"

#include <algorithm>

#include "host/frontends/palette.h"
#include "host/frontends/psf.h"

namespace host {
namespace {

uint32_t rgbOf(const Rgb& c) {
    return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

void drawText(Picture& picture, BlinkPhase phase) {
    const int rows = video::textRows();
    // 25 rows of 16 lines and 50 rows of 8 both make a picture 400 pixels high; 43 rows make 344.
    const Font& font = cp437Font(rows > 25 ? 8 : 16);
    picture.width = video::kColumns * font.width;
    picture.height = rows * font.height;
    picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, 0);
    const bool mono = monochromeDisplay();
    const uint8_t* text = video::textMemory();
    const video::Cursor& cursor = video::cursor();
    int cursorFirst = 0, cursorLast = -1;
    // A last line of -1 makes the bar test below fail for every y, so no separate flag is needed.
    if (!phase.cursorOn || !cursorLines(cursor, font.height, cursorFirst, cursorLast)) cursorLast = -1;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < video::kColumns; ++column) {
            const uint8_t code = text[(row * video::kColumns + column) * 2];
            const CellLook look = lookOf(text[(row * video::kColumns + column) * 2 + 1], mono);
            const bool hidden = look.blink && !phase.blinkOn;
            const bool cursorHere = row == cursor.row && column == cursor.column;
            const uint32_t fg = rgbOf(kPalette[look.foreground]), bg = rgbOf(kPalette[look.background]);
            for (int y = 0; y < font.height; ++y) {
                const bool underline = look.underline && y == font.height - 1;
                // The bar fills its lines with the foreground colour and ignores `hidden`, so the
                // cursor stays visible over a character in its off phase.
                const bool bar = cursorHere && y >= cursorFirst && y <= cursorLast;
                uint32_t* p = &picture.pixels[(static_cast<size_t>(row) * font.height + y) * picture.width +
                                              static_cast<size_t>(column) * font.width];
                for (int x = 0; x < font.width; ++x) {
                    const bool lit = bar || (!hidden && (underline || font.pixel(code, x, y)));
                    p[x] = lit ? fg : bg;
                }
            }
        }
    }
}

void drawGraphics(Picture& picture, const video::GraphicsLayout& layout) {
    const int repeat = scanRepeat(layout);
    picture.width = layout.width;
    picture.height = layout.height * repeat;
    picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, 0);
    const uint32_t lit = rgbOf(kPalette[15]);
    for (int y = 0; y < layout.height; ++y) {
        const uint8_t* row = video::graphicsRow(y);
        // A missing row keeps the black that assign() put there, in its repeats too.
        if (!row) continue;
        uint32_t* p = &picture.pixels[static_cast<size_t>(y) * repeat * picture.width];
        for (int x = 0; x < layout.width; ++x)
            if ((row[x / 8] >> (7 - x % 8)) & 1) p[x] = lit;
        // Only the first scan line is decoded; with a repeat of 2, frame row 5 lands in picture
        // row 10 and is copied to row 11.
        for (int r = 1; r < repeat; ++r) std::copy(p, p + picture.width, p + r * picture.width);
    }
}

} // namespace

void drawScreen(Picture& picture, BlinkPhase phase) {
    video::GraphicsLayout layout;
    if (!video::textMode() && video::graphicsLayout(layout))
        drawGraphics(picture, layout);
    else
        drawText(picture, phase);
}

int scanRepeat(const video::GraphicsLayout& layout) {
    return layout.height <= 200 ? 2 : 1;
}

bool cursorLines(const video::Cursor& cursor, int fontHeight, int& first, int& last) {
    if (video::cursorHidden(cursor)) return false;
    const int start = cursor.startLine & 0x1F, end = cursor.endLine & 0x1F;
    if (start > end) return false;
    // Shapes are given in the lines of the adapter's own cells (8, 14 on the monochrome card);
    // larger values are taken as lines of a 16-line cell.
    int cell = video::mode() == 0x07 ? 14 : 8;
    if (end >= cell) cell = 16;
    if (start >= cell) return false;
    first = start * fontHeight / cell;
    last = std::min(cell, end + 1) * fontHeight / cell - 1;
    return last >= first;
}

} // namespace host
