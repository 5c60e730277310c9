/*
 * Detects which image protocol a terminal speaks and encodes a 1-bit frame for it. The query text
 * is sent first and the replies go through readGraphicsAnswer, which also separates out unrelated
 * input. sixelImage then scales the pixels itself, while kittyImage sends them at frame size and
 * leaves scaling to the terminal. Both return complete escape sequences as strings and write
 * nothing themselves.
 */
#include "host/frontends/terminal/graphics.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace host {
namespace {

bool lit(const Frame& frame, int x, int y) {
    const uint8_t* row = frame.rows[y];
    return row && (row[x / 8] >> (7 - x % 8)) & 1;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Absent bytes count as zero and their digits become padding: the single byte 0xFF gives
        // "/w==".
        const uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// One sixel character `count` times, run-length coded where that is shorter.
void appendRun(std::string& out, char sixel, int count) {
    // A run of 4 takes three characters as "!4x" instead of four; at 3 the two forms are equally
    // long.
    if (count > 3)
        out += "!" + std::to_string(count) + sixel;
    else
        out.append(static_cast<size_t>(count), sixel);
}

} // namespace

std::string graphicsQuery() {
    // The device attributes request comes last because terminals without the graphics protocol
    // still answer it, so its reply marks the end of the wait.
    return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c";
}

// False means the final reply has not arrived in full. Each call starts over and resets both
// outputs, so pass everything received so far, not just the new bytes.
bool readGraphicsAnswer(std::string_view received, TerminalGraphics& found, std::string& rest) {
    found = TerminalGraphics::None;
    rest.clear();
    bool kitty = false;
    for (size_t i = 0; i < received.size();) {
        if (received.compare(i, 3, "\x1b_G") == 0) {
            const size_t end = received.find("\x1b\\", i);
            if (end == std::string_view::npos) return false;
            kitty |= received.substr(i, end - i).find(";OK") != std::string_view::npos;
            i = end + 2;
            continue;
        }
        if (received.compare(i, 3, "\x1b[?") == 0) {
            size_t end = i + 3;
            while (end < received.size() && (std::isdigit(static_cast<unsigned char>(received[end])) || received[end] == ';'))
                ++end;
            if (end == received.size()) return false;
            if (received[end] == 'c') {
                // The added semicolons make 4 match only as a whole attribute: "62;4" becomes
                // ";62;4;" and matches, while "64" does not.
                const std::string attributes = ";" + std::string(received.substr(i + 3, end - i - 3)) + ";";
                found = kitty ? TerminalGraphics::Kitty
                        : attributes.find(";4;") != std::string::npos ? TerminalGraphics::Sixel
                                                                        : TerminalGraphics::None;
                rest += received.substr(end + 1);
                return true;
            }
        }
        // Bytes outside the two replies, such as keys typed meanwhile, are kept in their order for
        // the caller.
        rest += received[i++];
    }
    return false;
}

std::string sixelImage(const Frame& frame, int scale) {
    const int n = std::max(1, scale);
    const int width = frame.width * n, height = frame.height * n;
    // Colour 0 black, 1 white; pixels of aspect 1:1.
    std::string out = "\x1bPq\"1;1;" + std::to_string(width) + ";" + std::to_string(height) +
                      "#0;2;0;0;0#1;2;100;100;100";
    std::vector<uint8_t> bits(static_cast<size_t>(width));
    for (int band = 0; band < height; band += 6) {
        std::fill(bits.begin(), bits.end(), 0);
        for (int k = 0; k < 6 && band + k < height; ++k)
            for (int x = 0; x < width; ++x)
                if (lit(frame, x / n, (band + k) / n)) bits[x] |= static_cast<uint8_t>(1 << k);
        const int rowsInBand = std::min(6, height - band);
        // Limits the black pass to rows that exist: a last band of 2 rows gives 3, so the inverted
        // bits do not paint below the image.
        const uint8_t all = static_cast<uint8_t>((1 << rowsInBand) - 1);
        for (int colour = 1; colour >= 0; --colour) {
            // "$" returns to the left edge of the same band, so black fills exactly the pixels
            // that white left out.
            out += colour ? "#1" : "$#0";
            int x = 0;
            while (x < width) {
                const uint8_t b = colour ? bits[x] : static_cast<uint8_t>(~bits[x] & all);
                int run = 1;
                while (x + run < width && (colour ? bits[x + run] : static_cast<uint8_t>(~bits[x + run] & all)) == b)
                    ++run;
                // Six bits plus 63 give the characters from '?' to '~', with the top row in the
                // lowest bit.
                appendRun(out, static_cast<char>(63 + b), run);
                x += run;
            }
        }
        out += '-';
    }
    out += "\x1b\\";
    return out;
}

std::string kittyImage(const Frame& frame, int columns, int lines) {
    std::vector<uint8_t> rgb(static_cast<size_t>(frame.width) * frame.height * 3);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (lit(frame, x, y)) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * frame.width + x) * 3];
                p[0] = p[1] = p[2] = 0xFF;
            }
    uLongf packedSize = compressBound(rgb.size());
    std::vector<uint8_t> packed(packedSize);
    // packedSize goes in as the buffer's capacity and comes back as the compressed length, hence
    // the resize. A failure yields an empty string.
    if (compress(packed.data(), &packedSize, rgb.data(), rgb.size()) != Z_OK) return {};
    packed.resize(packedSize);
    const std::string data = base64(packed);
    // Sent in chunks of 4096; the one image replaces what was shown before, and the cursor stays.
    std::string out;
    constexpr size_t kChunk = 4096;
    // 5000 digits go out as 4096 with m=1 and 904 with m=0. The chunk size is a multiple of 4, so
    // no base64 group is split. Only the first chunk carries the image parameters.
    for (size_t at = 0; at < data.size() || at == 0; at += kChunk) {
        const bool more = at + kChunk < data.size();
        out += "\x1b_G";
        if (at == 0)
            out += "a=T,f=24,o=z,q=2,i=1,p=1,C=1,s=" + std::to_string(frame.width) + ",v=" +
                   std::to_string(frame.height) + ",c=" + std::to_string(columns) + ",r=" + std::to_string(lines) + ",";
        out += more ? "m=1;" : "m=0;";
        out += data.substr(at, kChunk);
        out += "\x1b\\";
        if (data.empty()) break;
    }
    return out;
}

} // namespace host
