// Glue page files, the manager's own page files, as the viewer reads them and as a writer lays
// them out. Every number is big-endian but for the page code.
//
//   0        paper rectangle: 4 words (not used by the viewer)
//   8        page rectangle: top, left, bottom, right (signed words)
//   16...    pages: a page header, then opcodes ending with kEnd; raster rows come in bands
//   T        page table: the file position of every page (32 bits each), up to the trailer
//   size-4   T (32 bits)
//
// A page header is the size code, top, left, bottom, right (words, clipped to the page
// rectangle) and the page code bytes 11h 01h; the page is (right - left) / 8 bytes wide and
// bottom - top rows high. A band is kBand, a 28-byte band header, and one coded row after
// another: a byte n, then n bytes of PackBits (a control byte c: 0 to 127, c + 1 bytes follow;
// -128 to -1, the next byte 1 - c times). Raster bits are 1 for black; rows between bands and
// after kEnd are white. A band lies inside the page: its start row plus its rows is at most the
// page height, and its left edge is not negative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glue {

constexpr size_t kFileHeader = 16;
constexpr size_t kPageRectangle = 8; // offset of the page rectangle in the file header
constexpr size_t kPageHeader = 12;
constexpr uint8_t kPageCode[2] = {0x11, 0x01};
constexpr uint16_t kPageCodeValue = 0x0111; // the page code read little-endian
constexpr size_t kBandHeader = 28;
constexpr size_t kTrailer = 4;

// Fields of the band header (words).
enum BandField : size_t {
    kRowLength = 0, // the most bytes a row holds
    kBandTop = 2,   // the band has bottom - top rows
    kBandLeft = 4,  // in pixels
    kBandBottom = 6,
    kStartRow = 18, // the page row of the band's first row
};

enum Opcode : uint8_t {
    kLength = 0x01, // a word L counting itself, then L - 2 bytes
    kBand = 0x98,
    kEnd = 0xFF,
};

// How the operands of an opcode are skipped.
struct Operands {
    enum Kind : uint8_t {
        Fixed,         // `bytes` bytes
        LengthCounted, // a word L that counts itself, then L - 2 bytes
        LengthAfter,   // a word L, then L bytes
        Band,
        End,
        Forbidden, // never written; a reader ends with status `bytes`
    } kind;
    int bytes;
};

constexpr Operands operands(uint8_t op) {
    auto in = [op](int first, int last) { return op >= first && op <= last; };
    if (op == kBand) return {Operands::Band, 0};
    if (op == kEnd) return {Operands::End, 0};
    if (op == 0x12 || op == 0x13 || op == 0x14) return {Operands::Forbidden, 112 + (op - 0x12)};
    if (op == 0x90 || op == 0x91 || op == 0x99) return {Operands::Forbidden, 190 + (op - 0x90)};
    if (op == kLength || in(0x68, 0x6F) || in(0x80, 0x84)) return {Operands::LengthCounted, 0};
    if (op == 0xA1) return {Operands::LengthAfter, 0};
    if (op == 0x02 || op == 0x09 || op == 0x0A || op == 0x10 || op == 0x20 || in(0x30, 0x37) ||
        in(0x40, 0x47) || in(0x50, 0x57))
        return {Operands::Fixed, 8};
    if (op == 0x03 || op == 0x05 || op == 0x08 || op == 0x0D || op == 0x15 || op == 0x16 || op == 0x23 ||
        op == 0xA0)
        return {Operands::Fixed, 2};
    if (op == 0x04 || op == 0x11) return {Operands::Fixed, 1};
    if (op == 0x06 || op == 0x07 || op == 0x0B || op == 0x0C || op == 0x0E || op == 0x0F || op == 0x21 ||
        op == 0x2B)
        return {Operands::Fixed, 4};
    if (op == 0x22) return {Operands::Fixed, 6};
    if (op == 0x28) return {Operands::Fixed, 5};
    if (op == 0x29 || op == 0x2A) return {Operands::Fixed, 3};
    if (in(0x60, 0x67)) return {Operands::Fixed, 12};
    return {Operands::Fixed, 0};
}

// Big-endian numbers as a writer appends them.
inline void put16(std::vector<uint8_t>& out, int value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}
inline void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, int(value >> 16));
    put16(out, int(value & 0xFFFF));
}

} // namespace glue
