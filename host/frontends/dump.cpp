/*
 * Turns the current screen into files: text memory becomes lines of UTF-8 and lines of hex, a
 * graphics frame becomes a PBM, and both kinds of mode also get a PNG. writeDumps builds the base
 * name from the environment prefix and hands it to writeScreenDumps, which picks the set of files
 * by whether screenPbm returns anything. That set goes out through .part names, which publish
 * moves into place. The screen is read from host::video at the time of each call; only the prefix
 * is kept between calls.
 */
#include "host/frontends/dump.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/frontends/picture.h"
#include "host/session.h"
#include "host/trace.h"
#include "host/video/cp437.h"
#include "host/video/video.h"

namespace host {
namespace {

// Dumps appear whole or not at all: a reader that sees the name never reads half a file.
bool publish(const std::string& part, const std::string& path, bool written) {
    if (written && std::rename(part.c_str(), path.c_str()) == 0) return true;
    // Reached after a failed write and after a failed rename, so the partial file is dropped and
    // an earlier dump under the final name stays as it was.
    std::remove(part.c_str());
    return false;
}

bool writeFile(const std::string& path, const std::string& contents) {
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    // fclose stands first so that the handle is closed even after a short write; it also reports
    // errors that show up only when the buffer is flushed.
    return publish(part, path, std::fclose(f) == 0 && ok);
}

bool writePng(const std::string& path) {
    const std::string part = path + ".part";
    return publish(part, path, writeScreenPng(part));
}

} // namespace

std::string screenText() {
    const uint8_t* text = video::textMemory();
    std::string out;
    for (int row = 0; row < video::textRows(); ++row) {
        std::string line;
        // Counted in bytes, not columns, since one cell can take several: an 'A', a 0xC4 line
        // character (three bytes) and a space make 5 bytes, and kept stays at 4.
        size_t kept = 0;
        for (int column = 0; column < video::kColumns; ++column) {
            const uint8_t code = text[(row * video::kColumns + column) * 2];
            video::appendUtf8(line, video::cp437ToUnicode(code));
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
            // The attribute is the second byte of the cell, so 0x1F comes out as "1F".
            const uint8_t a = text[(row * video::kColumns + column) * 2 + 1];
            out += kHex[a >> 4];
            out += kHex[a & 0x0F];
        }
        out += '\n';
    }
    return out;
}

bool writeScreenPng(const std::string& path) {
    Picture picture;
    drawScreen(picture);
    std::vector<uint8_t> rgb(picture.pixels.size() * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // Pixels hold red in bits 16 to 23, then green, then blue; the casts cut off the rest, so
        // 0xAA5500 gives AA, 55, 00.
        rgb[i * 3] = static_cast<uint8_t>(picture.pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(picture.pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(picture.pixels[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), picture.width * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::string screenPbm() {
    video::GraphicsLayout layout;
    if (video::textMode() || !video::graphicsLayout(layout)) return {};
    // Rows are padded to whole bytes: a width of 720 gives 90, and 721 would give 91.
    const size_t rowBytes = static_cast<size_t>(layout.width + 7) / 8;
    std::string out = "P4\n" + std::to_string(layout.width) + " " + std::to_string(layout.height) + "\n";
    for (int y = 0; y < layout.height; ++y) {
        const uint8_t* row = video::graphicsRow(y);
        // PBM's 1 is black: a lit pixel is a 0 bit.
        for (size_t i = 0; i < rowBytes; ++i) out += static_cast<char>(row ? ~row[i] : 0xFF);
    }
    return out;
}

bool writeScreenDumps(const std::string& base) {
    if (std::string pbm = screenPbm(); !pbm.empty())
        return writeFile(base + ".pbm", pbm) && writePng(base + ".png");
    bool ok = writeFile(base + ".txt", screenText());
    // The call stands left of && so that it runs even after a failure; the graphics branch instead
    // skips the PNG when the PBM fails.
    ok = writeFile(base + ".attr", screenAttributes()) && ok;
    ok = writePng(base + ".png") && ok;
    return ok;
}

const std::string& dumpPrefix() {
    // Read once, so later changes to the variable have no effect; never deleted, so it can still
    // be used during exit.
    static const std::string* prefix = [] {
        const char* v = std::getenv("DOSHOST_DUMP");
        return new std::string(v ? v : "");
    }();
    return *prefix;
}

void writeDumps(std::string_view suffix) {
    const std::string& prefix = dumpPrefix();
    if (prefix.empty()) return;
    std::string base = prefix;
    if (!suffix.empty()) {
        base += '-';
        base += suffix;
    }
    // A snap cut short by a kill would be lost.
    SignalsDeferred guard;
    if (!writeScreenDumps(base)) trace("dump " + base + " failed");
}

} // namespace host
