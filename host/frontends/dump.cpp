#include "host/frontends/dump.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "host/frontends/palette.h"
#include "host/frontends/psf.h"
#include "host/video/cp437.h"
#include "host/video/video.h"

namespace host {
namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool writeFile(const std::string& path, const std::string& contents) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

std::string screenText() {
    const uint8_t* text = video::textMemory();
    std::string out;
    for (int row = 0; row < video::textRows(); ++row) {
        std::string line;
        size_t kept = 0;
        for (int column = 0; column < video::kColumns; ++column) {
            const uint8_t code = text[(row * video::kColumns + column) * 2];
            appendUtf8(line, video::cp437ToUnicode(code));
            if (code != 0x00 && code != 0x20) kept = line.size();
        }
        line.resize(kept);
        out += line;
        out += '\n';
    }
    return out;
}

std::string screenAttributes() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint8_t* text = video::textMemory();
    std::string out;
    for (int row = 0; row < video::textRows(); ++row) {
        for (int column = 0; column < video::kColumns; ++column) {
            const uint8_t a = text[(row * video::kColumns + column) * 2 + 1];
            out += kHex[a >> 4];
            out += kHex[a & 0x0F];
        }
        out += '\n';
    }
    return out;
}

bool writeScreenPng(const std::string& path) {
    const int rows = video::textRows();
    const Font& font = cp437Font(rows > 25 ? 8 : 16);
    const int width = video::kColumns * font.width;
    const int height = rows * font.height;
    const bool mono = monochromeDisplay();
    const uint8_t* text = video::textMemory();
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < video::kColumns; ++column) {
            const uint8_t code = text[(row * video::kColumns + column) * 2];
            const CellLook look = lookOf(text[(row * video::kColumns + column) * 2 + 1], mono);
            for (int y = 0; y < font.height; ++y) {
                const bool underline = look.underline && y == font.height - 1;
                for (int x = 0; x < font.width; ++x) {
                    const bool lit = underline || font.pixel(code, x, y);
                    const Rgb& c = kPalette[lit ? look.foreground : look.background];
                    uint8_t* p = &pixels[((static_cast<size_t>(row) * font.height + y) * width +
                                          column * font.width + x) *
                                         3];
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            }
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool writeScreenDumps(const std::string& base) {
    if (!video::textMode()) return true; // graphics frames: see the graphics view
    bool ok = writeFile(base + ".txt", screenText());
    ok = writeFile(base + ".attr", screenAttributes()) && ok;
    ok = writeScreenPng(base + ".png") && ok;
    return ok;
}

} // namespace host
