/*
 * Copies text while spelling out control bytes, so one input byte yields one or four output
 * characters.
 */
#include "common/text/visible.h"

#include <cstdio>

namespace text {

std::string visibleControls(std::string_view bytes, Encoding encoding) {
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&](unsigned char c) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A 0xC2 that ends the text fails the bounds test before the next byte is read, and is
        // kept.
        const bool c1 = encoding == Encoding::Utf8 && c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
        if (c1) {
            escape(c);
            // The increment consumes the second byte too.
            escape(static_cast<unsigned char>(bytes[++i]));
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace text
