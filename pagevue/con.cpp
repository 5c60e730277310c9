/*
 * Writes text straight into video memory, where each cell is a character byte followed by an
 * attribute byte and a row takes 160 bytes. The cursor lives in the BIOS: puts fetches it once,
 * tracks it in local variables and stores it at the end, and printf formats its text and hands it
 * to puts. putat and box go through cell and leave the cursor where it was. Writers share
 * `attribute`, so it must be set before the call it is meant for.
 */
#include "pagevue/con.h"

#include <cstdarg>
#include <cstring>

#include "host/bios/bios.h"
#include "host/video/video.h"

namespace pagevue::con {

uint8_t attribute = 0x17;

namespace {

int rows() {
    return video::textRows();
}

void cell(int column, int row, uint8_t ch) {
    // Positions off the screen are dropped, which clips boxes and padded text at the edges. Column
    // 3 of row 2 lies at 160 + 4 = 164.
    if (column < 1 || column > video::kColumns || row < 1 || row > rows()) return;
    uint8_t* p = video::textMemory() + (row - 1) * 160 + (column - 1) * 2;
    p[0] = ch;
    p[1] = attribute;
}

void scrollup() {
    uint8_t* mem = video::textMemory();
    int n = rows();
    // Source and destination overlap, so this has to be memmove.
    std::memmove(mem, mem + 160, size_t(n - 1) * 160);
    for (int c = 0; c < video::kColumns; ++c) {
        mem[(n - 1) * 160 + c * 2] = ' ';
        mem[(n - 1) * 160 + c * 2 + 1] = attribute;
    }
}

} // namespace

void clear() {
    uint8_t* mem = video::textMemory();
    for (int i = 0; i < rows() * video::kColumns; ++i) {
        mem[i * 2] = ' ';
        mem[i * 2 + 1] = attribute;
    }
    gotoxy(1, 1);
}

void gotoxy(int column, int row) {
    bios::setCursorPosition(uint8_t(row - 1), uint8_t(column - 1));
}

void where(int& column, int& row) {
    uint8_t r, c;
    bios::cursorPosition(r, c);
    column = c + 1;
    row = r + 1;
}

void puts(std::string_view text) {
    int column, row;
    where(column, row);
    for (unsigned char ch : text) {
        switch (ch) {
        case '\n':
            if (row == rows())
                scrollup();
            else
                ++row;
            break;
        case '\r':
            column = 1;
            break;
        case '\b':
            if (column > 1) --column;
            break;
        default:
            cell(column, row, ch);
            // Wrapping happens at once, so a character in the last cell of the bottom row scrolls
            // the screen.
            if (++column > video::kColumns) {
                column = 1;
                if (row == rows())
                    scrollup();
                else
                    ++row;
            }
        }
    }
    gotoxy(column, row);
}

void printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    puts(text);
}

void putat(int column, int row, std::string_view text, int width) {
    // Text longer than `width` is written whole, not cut.
    int n = int(text.size()) > width ? int(text.size()) : width;
    for (int i = 0; i < n; ++i) cell(column + i, row, i < int(text.size()) ? uint8_t(text[i]) : ' ');
}

void box(int column, int row, int width, int height) {
    int right = column + width - 1, bottom = row + height - 1;
    for (int c = column + 1; c < right; ++c) {
        cell(c, row, 0xCD);
        cell(c, bottom, 0xCD);
    }
    for (int r = row + 1; r < bottom; ++r) {
        cell(column, r, 0xBA);
        cell(right, r, 0xBA);
    }
    cell(column, row, 0xC9);
    cell(right, row, 0xBB);
    cell(column, bottom, 0xC8);
    cell(right, bottom, 0xBC);
}

uint8_t charat(int column, int row) {
    // Unlike cell, this checks no range; the caller must pass a position on the screen.
    return video::textMemory()[(row - 1) * 160 + (column - 1) * 2];
}

std::string rowtext(int row) {
    std::string out;
    for (int c = 1; c <= video::kColumns; ++c) out += char(charat(c, row));
    return out;
}

} // namespace pagevue::con
