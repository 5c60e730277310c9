/*
 * Reads a printer stream back into rows of dots, and works out from a PBM page the rows it should
 * have given, so that a test can compare the two. The reader takes one command at a time and
 * carries the compression mode and the last row from one command to the next; its first error ends
 * it. The expected rows pass from unpacked pixels through widening or halving, then through the
 * dropping of one pixel in 16, and are packed to a fixed width at the end.
 */
#include "pagevue/tests/pcl_reader.h"

#include <algorithm>
#include <cctype>

namespace pvtest {

namespace {

// p, q -> p, p AND q, q
Pixels widened(const Pixels& in) {
    Pixels out;
    // Two pixels become three, so 1728 become 2592; an odd last pixel is left out.
    for (size_t x = 0; x + 1 < in.size(); x += 2) out.insert(out.end(), {in[x], in[x] & in[x + 1], in[x + 1]});
    return out;
}
// In the j-th 16-pixel word of every 16, pixel j goes.
Pixels squeezed(const Pixels& in) {
    Pixels out;
    // Word 0 loses its pixel 0, word 1 its pixel 1, and word 16 starts over with pixel 0. The 2592
    // widened pixels are 162 words and come out as 2430, of which packed keeps 2400 for 300 bytes.
    for (size_t x = 0; x < in.size(); ++x)
        if (x % 16 != (x / 16) % 16) out.push_back(in[x]);
    return out;
}
Row androws(Row a, const Row& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] &= b[i];
    return a;
}

} // namespace

Pcl readpcl(const std::vector<uint8_t>& s, int width) {
    Pcl out;
    Row seed(size_t(width), 0);
    char mode = '0';
    bool raster = false;
    size_t i = 0;
    // Only the first message is kept. The position is where the reader stands by then, so a stray
    // first byte is reported at byte 1.
    auto fail = [&](const std::string& what) {
        if (out.error.empty()) out.error = what + " at byte " + std::to_string(i);
    };
    while (i < s.size() && out.error.empty()) {
        uint8_t c = s[i++];
        if (c == '\f') {
            // A form feed after the raster end command is the normal end of a page and is not
            // recorded.
            if (raster && !out.pages.empty()) out.pages.back().formfeeds.push_back(int(out.pages.back().rows.size()));
            continue;
        }
        if (c != 0x1B || i >= s.size()) {
            fail("stray byte");
            break;
        }
        if (s[i] == 'E') {
            ++i;
            ++out.resets;
            mode = '0';
            continue;
        }
        if (i + 2 >= s.size() || s[i] != '*') {
            fail("unknown escape");
            break;
        }
        char group = char(s[i + 1]);
        i += 2;
        std::string value;
        while (i < s.size() && (std::isdigit(s[i]) || s[i] == '-')) value += char(s[i++]);
        if (i >= s.size()) break;
        char command = char(s[i++]);
        int n = value.empty() ? 0 : std::stoi(value);
        // The resolution is skipped because the caller passes the row width.
        if (group == 't' && command == 'R') continue;
        if (group == 'r' && command == 'A') {
            raster = true;
            // Without this the first delta row of a page would build on the last row of the page
            // before.
            std::fill(seed.begin(), seed.end(), 0);
            out.pages.emplace_back();
        } else if (group == 'r' && command == 'B') {
            raster = false;
        } else if (group == 'b' && command == 'M') {
            // The mode is '0' at the start and after a reset, so selecting mode 0 first counts as
            // no change.
            if (char('0' + n) == mode) ++out.modeunchanged;
            mode = char('0' + n);
            out.modes.push_back(mode);
        } else if (group == 'b' && command == 'W') {
            if (!raster || i + size_t(n) > s.size()) {
                fail("row outside raster graphics");
                break;
            }
            const uint8_t* d = s.data() + i;
            i += size_t(n);
            Row row(size_t(width), 0);
            if (mode == '0') {
                std::copy(d, d + std::min(n, width), row.begin());
            } else if (mode == '2') {
                int at = 0;
                for (int k = 0; k < n;) {
                    // A control of 0 to 127 is followed by that many bytes plus one to copy; -1 to
                    // -127 repeats the next byte 1 - control times; -128 does nothing. So 82 00 82
                    // 00 D3 00 in hex gives 127 + 127 + 46 = 300 zero bytes.
                    int8_t control = int8_t(d[k++]);
                    if (control >= 0) {
                        for (int m = 0; m <= control && k < n; ++m, ++k)
                            if (at < width) row[size_t(at++)] = d[k];
                    } else if (control != -128 && k < n) {
                        for (int m = 0; m < 1 - control; ++m)
                            if (at < width) row[size_t(at++)] = d[k];
                        ++k;
                    }
                }
            } else if (mode == '3') {
                row = seed;
                int at = 0;
                for (int k = 0; k < n;) {
                    int command = d[k++];
                    // The top three bits hold the count less one, the low five the offset: 0x41
                    // replaces 3 bytes after skipping 1.
                    int count = (command >> 5) + 1, offset = command & 31;
                    if (offset == 31) {
                        int more;
                        // An offset of 31 goes on in the next bytes for as long as they are 255:
                        // 31, 255, 4 skips 290 bytes.
                        do {
                            more = k < n ? d[k++] : 0;
                            offset += more;
                        } while (more == 255);
                    }
                    // Offsets count from the byte after the last one replaced, not from the start
                    // of the row.
                    at += offset;
                    for (int m = 0; m < count && k < n; ++m, ++at, ++k) {
                        if (at >= width) {
                            fail("delta past the row");
                            break;
                        }
                        row[size_t(at)] = d[k];
                    }
                }
            } else {
                fail("unknown mode");
            }
            // Rows of every mode become the seed, so a delta row may follow a packed one. A delta
            // row without data repeats the seed.
            seed = row;
            out.pages.back().rows.push_back(row);
        } else {
            fail("unknown command");
        }
    }
    return out;
}

Pixels pixels(const Pbm& pbm, int y) {
    Pixels p(size_t(pbm.width));
    for (int x = 0; x < pbm.width; ++x) p[size_t(x)] = (pbm.row(y)[x / 8] >> (7 - x % 8)) & 1;
    return p;
}
Pixels halved(const Pixels& in) {
    Pixels out;
    int previous = 0;
    for (size_t x = 0; x + 1 < in.size(); x += 2) {
        // Equal pixels give their own value, and a mixed pair gives the opposite of the pixel
        // before. Mixed pairs from the start of a row thus give 1, 0, 1, 0, which keeps a grey
        // pattern grey.
        previous = in[x] + in[x + 1] + (1 - previous) >= 2;
        out.push_back(previous);
    }
    return out;
}
Row packed(const Pixels& p, int width) {
    Row row(size_t(width), 0);
    // Pixels past the width are cut off and a short row is filled with white.
    for (size_t x = 0; x < p.size() && x < size_t(width) * 8; ++x)
        if (p[x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    return row;
}

::testing::AssertionResult samerows(const std::vector<Row>& got, const std::vector<Row>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " rows printed, " << want.size() << " wanted";
    for (size_t r = 0; r < got.size(); ++r)
        if (got[r] != want[r]) return ::testing::AssertionFailure() << "row " << r << " differs";
    return ::testing::AssertionSuccess();
}

// Each pair A, B with its middle row A AND B, but that in pairs 0, 4, 8... of a fine page (2001
// to 2200 rows) the middle row is left out.
std::vector<Row> at300(const Pbm& pbm) {
    std::vector<Row> rows;
    bool fine = pbm.height > 2000 && pbm.height <= 2200;
    // An odd last row has no partner and is not printed.
    for (int pair = 0; pair < pbm.height / 2; ++pair) {
        Row a = packed(squeezed(widened(pixels(pbm, 2 * pair))), 300);
        Row b = packed(squeezed(widened(pixels(pbm, 2 * pair + 1))), 300);
        rows.push_back(a);
        if (!(fine && pair % 4 == 0)) rows.push_back(androws(a, b));
        rows.push_back(b);
    }
    return rows;
}

// A page of at most 2000 rows: every second row, halved, squeezed.
std::vector<Row> at100(const Pbm& pbm) {
    std::vector<Row> rows;
    for (int y = 0; y < pbm.height; y += 2) rows.push_back(packed(squeezed(halved(pixels(pbm, y))), 100));
    return rows;
}

} // namespace pvtest
