/*
 * Turns source text into the bytes of a resource container in separate steps. parse fills a Source
 * and can be called once per file on the same object, so duplicates are found across files. check
 * then refuses gaps in the table and index numbering, stringBlock and helpBlock turn the maps into
 * blocks, and container puts finished blocks behind their directories. check has to pass before
 * stringBlock runs, because that block places texts by position and does not store their index
 * numbers. Those four steps report a fault as false with a message.
 */
#include "resources/rsc/compiler.h"

#include <charconv>

namespace rsc {

namespace {

std::string place(std::string_view file, int line) {
    return std::string(file) + ":" + std::to_string(line);
}

// A carriage return is dropped only at the end, which covers lines ending in CR LF. The result is
// a view into the caller's text, not a copy.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A decimal or 0x-hexadecimal number filling `s`.
bool number(std::string_view s, long& value) {
    int base = 10;
    // The length test leaves a bare "0x" in base 10, where it fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    // from_chars stops at the first character that is no digit, so the comparison with the end
    // refuses "12a". A minus sign is accepted here; the callers refuse negative values themselves.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    return ec == std::errc() && end == s.data() + s.size();
}

// The -1 for any other character lets the caller test for a bad digit by sign.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted text with escapes; `rest` is what follows the closing quote.
bool quoted(std::string_view s, std::string& out, std::string_view& rest, std::string& why) {
    if (s.empty() || s.front() != '"') {
        why = "expected a text in double quotes";
        return false;
    }
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        // Unsigned, because a plain char may be signed and would then never compare as 80h or
        // above.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        }
        if (c >= 0x80) {
            why = "a byte above 7Fh; write PC character codes as \\xHH";
            return false;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        // A backslash at the very end has nothing to escape; leaving the loop reports the missing
        // closing quote.
        if (++i >= s.size()) break;
        switch (s[i]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // A digit past the end of the line counts as bad, so s is not read out of bounds. In
            // "\x4" the closing quote stands in the low digit's place and is refused.
            const int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                why = "\\x needs two hexadecimal digits";
                return false;
            }
            // stringBlock ends every text with a zero byte, so one inside a text could not be told
            // from its end.
            if (hi == 0 && lo == 0) {
                why = "\\x00 would end the text";
                return false;
            }
            // For \x1B this is 1 * 16 + 11 = 27. Adding 2 leaves i on the last digit, and the
            // loop's own step moves past it.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            why = std::string("unknown escape \\") + s[i];
            return false;
        }
    }
    why = "the text has no closing quote";
    return false;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Low half first, each half low byte first: 0x00012345 becomes 45 23 01 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Overwrites four bytes that must already exist from `at` on; container uses it to fill in offsets
// it could not know earlier.
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

} // namespace

bool parse(std::string_view text, std::string_view fileName, Source& into, std::string& error) {
    // -1 until a "table" line is seen. It is local to the call, so each file has to name its table
    // before its first text.
    int table = -1;
    int lineNumber = 0;
    size_t at = 0;
    // Always gives false, so a caller can set the message and leave in one statement.
    auto fault = [&](const std::string& message) {
        error = place(fileName, lineNumber) + ": " + message;
        return false;
    };
    // The next line from `at` on, counted; false when the text has no more.
    auto takeLine = [&](std::string_view& line) {
        // Text ending in a line feed yields one more, empty line: for "a\n" `at` goes from 0 to 2,
        // which equals the size, and then to 3, which ends the reading.
        if (at > text.size()) return false;
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        return true;
    };
    std::string_view raw;
    while (takeLine(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;

        const size_t space = line.find_first_of(" \t");
        const std::string_view word = line.substr(0, space);
        // The test is needed because substr throws when it starts beyond the end, as it would for
        // a line of one word.
        const std::string_view tail =
            space == std::string_view::npos ? std::string_view() : trim(line.substr(space));

        if (word == "table") {
            long n = 0;
            if (!number(tail, n) || n < 0 || n > 0xFFFF) return fault("\"table\" needs a table number");
            table = static_cast<int>(n);
            // Creates the table even if no text follows, which is how an unused table satisfies
            // check. Naming a table again goes on adding to it.
            into.tables[table];
        } else if (word == "topic") {
            long id = 0;
            if (!number(tail, id) || id < 0 || id > 0xFFFF)
                return fault("\"topic\" needs a help id from 0 to 0xFFFF");
            const uint16_t topic = static_cast<uint16_t>(id);
            // Ids are compared as numbers, so 0x10 and 16 are the same topic.
            if (auto seen = into.topicPlaces.find(topic); seen != into.topicPlaces.end())
                return fault("help topic " + std::string(tail) + " is already defined at " + seen->second);
            // Taken before the body is read, since takeLine moves the line count on.
            const std::string where = place(fileName, lineNumber);
            std::string body;
            bool closed = false;
            bool firstLine = true;
            std::string_view bodyLine;
            while (takeLine(bodyLine)) {
                if (!bodyLine.empty() && bodyLine.back() == '\r') bodyLine.remove_suffix(1);
                // Blanks around the word do not matter, so no line of help text can consist of it
                // alone. Lines starting with "#" are ordinary text here.
                if (trim(bodyLine) == "end") {
                    closed = true;
                    break;
                }
                for (unsigned char c : bodyLine)
                    if (c >= 0x80 || c == 0) return fault("help text holds a byte outside ASCII");
                // The flag is needed because a blank first line leaves body empty: the lines ""
                // and "x" must give "\nx".
                if (!firstLine) body += '\n';
                // A line of blanks only is stored as empty; other lines keep their indentation and
                // trailing blanks.
                body += trim(bodyLine).empty() ? std::string_view() : bodyLine;
                firstLine = false;
            }
            if (!closed) {
                lineNumber = 0;
                error = where + ": help topic " + std::string(tail) + " has no \"end\" line";
                return false;
            }
            // helpBlock writes the length in 16 bits.
            if (body.size() > 0xFFFF)
                return fault("help topic " + std::string(tail) + " is longer than 65535 bytes");
            into.topics[topic] = body;
            into.topicPlaces[topic] = where;
        } else {
            long index = 0;
            if (!number(word, index) || index < 0 || index > 0xFFFF)
                return fault("expected \"table N\", \"topic ID\" or a text index, found \"" +
                             std::string(word) + "\"");
            // Tested after the number, so a misspelt keyword gets the message listing the valid
            // forms instead of this one.
            if (table < 0) return fault("text " + std::string(word) + " comes before any \"table\" line");
            std::string value, why;
            std::string_view rest;
            if (!quoted(tail, value, rest, why)) return fault(why);
            if (!trim(rest).empty() && trim(rest).front() != '#')
                return fault("unexpected \"" + std::string(trim(rest)) + "\" after the text");
            const std::pair<int, int> key{table, static_cast<int>(index)};
            // The places outlive the call, so a text from an earlier file counts as well.
            if (auto seen = into.textPlaces.find(key); seen != into.textPlaces.end())
                return fault("duplicate index " + std::to_string(index) + " in table " +
                             std::to_string(table) + " (first defined at " + seen->second + ")");
            into.tables[table][static_cast<int>(index)] = value;
            into.textPlaces[key] = place(fileName, lineNumber);
        }
    }
    return true;
}

bool check(const Source& source, std::string& error) {
    if (source.tables.empty()) return true;
    const int highest = source.tables.rbegin()->first;
    for (int t = 0; t <= highest; ++t) {
        auto found = source.tables.find(t);
        if (found == source.tables.end()) {
            error = "table " + std::to_string(t) + " is missing (tables run from 0 to " +
                    std::to_string(highest) + "; an unused table is a \"table " + std::to_string(t) +
                    "\" line with no texts)";
            return false;
        }
        // The map runs in ascending order, so the first mismatch is the lowest gap: with indexes 0
        // and 2, expected is 1 when 2 arrives.
        int expected = 0;
        for (const auto& [index, text] : found->second) {
            if (index != expected) {
                error = "table " + std::to_string(t) + ": index " + std::to_string(expected) +
                        " is missing (an unused index is written as " + std::to_string(expected) + " \"\")";
                return false;
            }
            ++expected;
        }
    }
    return true;
}

bool stringBlock(const Source& source, std::vector<uint8_t>& block, std::string& error) {
    const int tables = source.tables.empty() ? 0 : source.tables.rbegin()->first + 1;
    std::vector<uint16_t> starts;
    std::vector<uint32_t> offsets;
    std::string data;
    for (int t = 0; t < tables; ++t) {
        // The number of texts before this table. With two texts in table 0, none in table 1 and
        // one in table 2 the starts are 0, 2, 2.
        starts.push_back(static_cast<uint16_t>(offsets.size()));
        auto found = source.tables.find(t);
        if (found == source.tables.end()) continue;
        for (const auto& [index, text] : found->second) {
            // Counted from the first text byte, not from the start of the block.
            offsets.push_back(static_cast<uint32_t>(data.size()));
            data += text;
            data += '\0';
        }
    }
    // Three 16-bit header fields make the 6, and the size counts itself. One table holding "a" and
    // "b" takes 6 + 2 + 4 + 4 = 16 bytes.
    const size_t size = 6 + 2 * starts.size() + 2 * offsets.size() + data.size();
    // Tested before anything is written, so on failure the caller's block is unchanged and no
    // narrowed value is used.
    if (size > 0xFFFF || offsets.size() > 0xFFFF || data.size() > 0xFFFF) {
        error = "the texts take " + std::to_string(size) + " bytes; a string block holds at most 65535";
        return false;
    }
    block.clear();
    put16(block, static_cast<uint32_t>(size));
    put16(block, static_cast<uint32_t>(offsets.size()));
    put16(block, static_cast<uint32_t>(starts.size()));
    for (uint16_t s : starts) put16(block, s);
    for (uint32_t o : offsets) put16(block, o);
    block.insert(block.end(), data.begin(), data.end());
    return true;
}

bool helpBlock(const Source& source, std::vector<uint8_t>& block, std::string& error) {
    // Ids from 0 to 0xFFFF allow 65536 topics, one more than the count field can hold.
    if (source.topics.size() > 0xFFFF) {
        error = "more than 65535 help topics";
        return false;
    }
    block.clear();
    put16(block, static_cast<uint32_t>(source.topics.size()));
    // The three loops walk the same map in the same order, so the nth id, size and text belong
    // together. Topic 9 holding "nine" gives the count 1, the id 9, the size 4 and the four
    // letters.
    for (const auto& [id, text] : source.topics) put16(block, id);
    for (const auto& [id, text] : source.topics) put16(block, static_cast<uint32_t>(text.size()));
    for (const auto& [id, text] : source.topics) block.insert(block.end(), text.begin(), text.end());
    return true;
}

std::vector<uint8_t> container(const std::vector<Group>& groups) {
    std::vector<uint8_t> out = {'R', 'A', 0x05, 0x01};
    struct Fixup {
        size_t at;
        // Points into `groups`, which stays unchanged until the blocks are appended below.
        const Entry* entry;
    };
    std::vector<Fixup> fixups;
    for (const Group& g : groups) {
        put16(out, g.id);
        // The length covers the group's own 4 bytes, 12 for each entry and 12 for the zero record
        // after them: 28 with one entry.
        put16(out, static_cast<uint32_t>(4 + 12 * (g.entries.size() + 1)));
        for (const Entry& e : g.entries) {
            put16(out, e.id);
            put16(out, e.version);
            // Remembers where the two zero offsets start; the blocks' positions are known only
            // after all directories are written.
            fixups.push_back({out.size(), &e});
            put32(out, 0);
            put32(out, 0);
        }
        out.insert(out.end(), 12, 0);
    }
    out.insert(out.end(), 4, 0); // group id 0: the end of the container
    for (const Fixup& f : fixups) {
        // The current size is where the block will begin. With one group of one entry that is 4 +
        // 28 + 4 = 36.
        set32(out, f.at, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), f.entry->strings.begin(), f.entry->strings.end());
        set32(out, f.at + 4, static_cast<uint32_t>(out.size()));
        // An entry without help gets a zero topic count, so its second offset still points to a
        // valid block.
        if (f.entry->help.empty())
            put16(out, 0);
        else
            out.insert(out.end(), f.entry->help.begin(), f.entry->help.end());
    }
    return out;
}

} // namespace rsc
