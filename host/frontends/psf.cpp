/*
 * Builds fonts indexed by code page 437 code out of console font files. cp437Font walks a list of
 * candidate files in order of preference, lets loadPsf decode each one, and copies only the glyphs
 * still wanted, so earlier files win. Codes left over get a squeezed 16-line glyph or a box, which
 * leaves no glyph empty in a finished font. Results are cached by height in a map shared by all
 * calls.
 */
#include "host/frontends/psf.h"

#include <zlib.h>

#include <cstdlib>
#include <map>

#include "host/video/cp437.h"

namespace host {
namespace {

bool readAll(const std::string& path, std::vector<uint8_t>& data) {
    gzFile file = gzopen(path.c_str(), "rb"); // also reads files that are not compressed
    if (!file) return false;
    uint8_t chunk[65536];
    int got = 0;
    while ((got = gzread(file, chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + got);
    gzclose(file);
    // gzread returns a negative count on an error, so data that breaks off with one is rejected
    // even though part of it was read.
    return got == 0 && !data.empty();
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    // The caller must make sure four bytes exist at `at`. The top byte is widened to unsigned
    // first because shifting it as an int could reach the sign bit.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// One UTF-8 character of a PSF2 table; false at a byte that ends or starts a sequence.
bool nextUtf8(const std::vector<uint8_t>& d, size_t& at, char32_t& c) {
    const uint8_t lead = d[at];
    if (lead == 0xFF || lead == 0xFE) return false;
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x06 ? 2
                 : (lead >> 4) == 0x0E ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    // The mask keeps the payload bits of the lead byte: 0xE2 has length 3 and mask 0x0F, leaving
    // 2; the bytes 0x96 and 0xBA then extend it to 0x25BA.
    c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int i = 1; i < length && at + i < d.size(); ++i) c = (c << 6) | (d[at + i] & 0x3F);
    // A character cut short by the end of the data can leave `at` beyond it, so callers must test
    // with `<`, not for equality.
    at += length;
    return true;
}

void boxGlyph(Font& font, uint8_t code) {
    std::vector<uint8_t>& g = font.glyphs[code];
    g.assign(static_cast<size_t>(font.height) * font.rowBytes, 0);
    // The first and last lines and the outer columns stay blank, which keeps neighbouring boxes
    // apart.
    for (int y = 1; y < font.height - 1; ++y)
        g[y * font.rowBytes] = (y == 1 || y == font.height - 2) ? 0x7E : 0x42;
}

std::vector<std::string> candidates(int height) {
    std::vector<std::string> out;
    if (const char* v = std::getenv("DOSHOST_FONT"); v && *v) out.emplace_back(v);
    const std::string dir = "/usr/share/consolefonts/";
    const std::string h = std::to_string(height);
    // Together these have every glyph of the code page at 16 lines.
    for (const char* family : {"FullGreek-VGA", "Uni2-VGA", "Lat15-VGA", "FullCyrSlav-VGA", "Uni1-VGA"})
        out.push_back(dir + family + h + ".psf.gz");
    out.push_back(dir + "default8x" + h + ".psf.gz");
    return out;
}

// Fonts that lack a picture sometimes have a close one under another character.
char32_t alternativeOf(char32_t c) {
    switch (c) {
    case 0x25BA:
        return 0x25B6; // right-pointing pointer: triangle
    case 0x25C4:
        return 0x25C0;
    default:
        return 0;
    }
}

} // namespace

// On false, `font` and `missing` are untouched. On success, codes in `missing` keep whatever glyph
// `font` already had, so pass a fresh Font if empty glyphs are to mark the gaps.
bool loadPsf(const std::string& path, int height, Font& font, std::vector<int>& missing) {
    std::vector<uint8_t> d;
    if (!readAll(path, d)) return false;
    uint32_t count = 0, charSize = 0, width = 8, glyphHeight = 0, headerSize = 0;
    bool table = false, psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        count = (d[2] & 0x01) ? 512 : 256;
        table = (d[2] & 0x06) != 0;
        charSize = glyphHeight = d[3];
        headerSize = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {
        psf2 = true;
        headerSize = le32(d, 8);
        table = (le32(d, 12) & 1) != 0;
        count = le32(d, 16);
        charSize = le32(d, 20);
        glyphHeight = le32(d, 24);
        width = le32(d, 28);
    } else {
        return false;
    }
    const uint32_t rowBytes = (width + 7) / 8;
    // These checks make the glyph reads below stay inside the data. The size sum is done in 64
    // bits so that a large count in the header cannot wrap around and pass.
    if (width != 8 || static_cast<int>(glyphHeight) != height || charSize != rowBytes * glyphHeight ||
        count == 0 || count > 65536 || headerSize + static_cast<uint64_t>(count) * charSize > d.size())
        return false;

    // Which glyph shows which character; without a table the font is in code page 437 order.
    std::map<char32_t, uint32_t> glyphOf;
    if (table) {
        size_t at = headerSize + static_cast<size_t>(count) * charSize;
        for (uint32_t glyph = 0; glyph < count && at < d.size(); ++glyph) {
            bool sequence = false;
            while (at < d.size()) {
                if (psf2) {
                    // Both marker bytes must be consumed before nextUtf8 is called: it refuses
                    // them without advancing, and the loop would never end.
                    if (d[at] == 0xFF) {
                        ++at;
                        break;
                    }
                    if (d[at] == 0xFE) {
                        sequence = true;
                        ++at;
                        continue;
                    }
                    char32_t c = 0;
                    nextUtf8(d, at, c);
                    // Characters after a sequence marker form combinations, not single characters,
                    // so they are skipped up to the end of the entry. emplace keeps the first
                    // glyph listed for a character.
                    if (!sequence) glyphOf.emplace(c, glyph);
                } else {
                    if (at + 1 >= d.size()) {
                        at = d.size();
                        break;
                    }
                    const uint16_t u = static_cast<uint16_t>(d[at] | d[at + 1] << 8);
                    at += 2;
                    if (u == 0xFFFF) break;
                    if (u == 0xFFFE)
                        sequence = true;
                    else if (!sequence)
                        glyphOf.emplace(u, glyph);
                }
            }
        }
    }
    font.width = 8;
    font.height = height;
    font.rowBytes = 1;
    missing.clear();
    for (int code = 0; code < 256; ++code) {
        uint32_t glyph = static_cast<uint32_t>(code);
        if (table) {
            const char32_t wanted = video::cp437ToUnicode(static_cast<uint8_t>(code));
            auto it = glyphOf.find(wanted);
            // The substitute is tried only when the exact character is absent; 0 means there is
            // none.
            if (it == glyphOf.end() && alternativeOf(wanted)) it = glyphOf.find(alternativeOf(wanted));
            if (it == glyphOf.end()) {
                missing.push_back(code);
                continue;
            }
            glyph = it->second;
        } else if (glyph >= count) {
            missing.push_back(code);
            continue;
        }
        const uint8_t* start = d.data() + headerSize + static_cast<size_t>(glyph) * charSize;
        font.glyphs[code].assign(start, start + charSize);
    }
    return true;
}

const Font& cp437Font(int height) {
    // The map is never freed, so returned references stay valid until the process ends, including
    // during exit work.
    static std::map<int, Font>* fonts = new std::map<int, Font>;
    auto found = fonts->find(height);
    if (found != fonts->end()) return found->second;
    // The reference survives the nested call for 16 lines below, because inserting into a std::map
    // does not move existing entries.
    Font& font = (*fonts)[height];
    font.width = 8;
    font.height = height;
    font.rowBytes = 1;
    std::vector<int> wanted;
    for (int code = 0; code < 256; ++code) wanted.push_back(code);
    for (const std::string& path : candidates(height)) {
        if (wanted.empty()) break;
        Font file;
        std::vector<int> missing;
        if (!loadPsf(path, height, file, missing)) continue;
        std::vector<int> still;
        for (int code : wanted) {
            if (file.glyphs[code].empty())
                still.push_back(code);
            else
                font.glyphs[code] = file.glyphs[code];
        }
        wanted = std::move(still);
    }
    // The recursion is one level deep, since height 16 takes the box branch. That also guarantees
    // 16 bytes in each tall glyph. Merging with OR keeps thin strokes: 0x18 and 0x24 become 0x3C.
    for (int code : wanted) {
        if (height == 8) {
            // No 8-line font has it: the 16-line glyph with each pair of lines merged.
            const Font& tall = cp437Font(16);
            const std::vector<uint8_t>& g = tall.glyphs[code];
            std::vector<uint8_t>& out = font.glyphs[code];
            out.resize(8);
            for (int y = 0; y < 8; ++y) out[y] = static_cast<uint8_t>(g[2 * y] | g[2 * y + 1]);
        } else {
            boxGlyph(font, static_cast<uint8_t>(code));
        }
    }
    return font;
}

} // namespace host
