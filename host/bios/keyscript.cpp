/*
 * Parses the text of a key script into a flat list of items: keys, waits, clicks, and the snap and
 * medium commands. parseKeyScript walks the text once from left to right; a brace group goes to
 * parseBraces, which tries the commands first and a key name last, and other characters become
 * keys one by one. Each item carries the range of the text it came from. The first error empties
 * the list, so a caller gets the whole script or nothing.
 */
#include "host/bios/keyscript.h"

#include <cctype>
#include <charconv>

#include "host/video/cp437.h"

namespace bios {
namespace {

// One UTF-8 character from `text` at `pos`; false for a malformed sequence.
bool decodeUtf8(std::string_view text, size_t& pos, char32_t& out) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x06 ? 2
                 : (lead >> 4) == 0x0E ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    // Checked before the loop below reads the following bytes, so a sequence cut off by the end of
    // the text fails here.
    if (!length || pos + length > text.size()) return false;
    // The mask keeps the value bits of the lead byte: 1Fh, 0Fh and 07h for two, three and four
    // bytes. C3h A9h gives 3, then 3 << 6 | 29h = E9h.
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3F);
    }
    pos += length;
    out = c;
    return true;
}

// The whole word has to be a number that fits an int and is not negative: "12x", "+5" and "-1"
// fail. value may be overwritten even then, so callers drop the item.
bool parseNumber(std::string_view word, int& value) {
    if (word.empty()) return false;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && value >= 0;
}

// Returns views into body, not copies; the medium command relies on that to find a word's offset.
// Only the space separates, so a tab stays part of a word.
std::vector<std::string_view> words(std::string_view body) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && body[i] == ' ') ++i;
        size_t start = i;
        while (i < body.size() && body[i] != ' ') ++i;
        if (i > start) out.push_back(body.substr(start, i - start));
    }
    return out;
}

// Neither a path separator nor a leading dot gets through.
bool validSnapName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The contents of one pair of braces.
bool parseBraces(std::string_view body, std::vector<ScriptItem>& items, std::string& error) {
    const std::vector<std::string_view> w = words(body);
    if (w.empty()) {
        error = "empty braces";
        return false;
    }
    const std::string_view command = w[0];
    if (command == "wait") {
        ScriptItem item;
        item.kind = ScriptItem::Kind::Wait;
        if (w.size() != 2 || !parseNumber(w[1], item.ticks)) {
            error = "{wait N} needs one number of ticks";
            return false;
        }
        items.push_back(item);
        return true;
    }
    if (command == "click" || command == "dclick" || command == "rclick") {
        ScriptItem item;
        item.kind = command == "rclick" ? ScriptItem::Kind::RightClick : ScriptItem::Kind::Click;
        // The word count is tested first, so w[1] and w[2] exist when they are read.
        if (w.size() != 3 || !parseNumber(w[1], item.column) || !parseNumber(w[2], item.row) ||
            item.column > 255 || item.row > 255) {
            error = "{" + std::string(command) + " C R} needs a column and a row";
            return false;
        }
        items.push_back(item);
        // A double click is two equal clicks in a row.
        if (command == "dclick") items.push_back(item);
        return true;
    }
    if (command == "snap") {
        if (w.size() != 2 || !validSnapName(w[1])) {
            error = "{snap NAME} needs one name of letters, digits, \"-\", \"_\" or \".\"";
            return false;
        }
        ScriptItem item;
        item.kind = ScriptItem::Kind::Snap;
        item.name = std::string(w[1]);
        items.push_back(item);
        return true;
    }
    if (command == "medium") {
        const bool letter =
            w.size() >= 2 && w[1].size() == 1 && std::isalpha(static_cast<unsigned char>(w[1][0]));
        if (!letter) {
            error = "{medium A FOLDER} needs a drive letter";
            return false;
        }
        ScriptItem item;
        item.kind = ScriptItem::Kind::Medium;
        // The drive counts from 0 for A and travels in the column field: {medium b MY DISK} gives
        // 1 and the name "MY DISK". Without a folder the name stays empty.
        item.column = std::toupper(static_cast<unsigned char>(w[1][0])) - 'A';
        if (w.size() > 2) {
            // The folder may hold spaces: it is the rest of the braces.
            const size_t at = static_cast<size_t>(w[2].data() - body.data());
            item.name = std::string(body.substr(at));
            while (!item.name.empty() && item.name.back() == ' ') item.name.pop_back();
        }
        items.push_back(item);
        return true;
    }
    // No command matched, so this has to be a key name, which is a single word.
    if (w.size() != 1) {
        error = "unknown command {" + std::string(body) + "}";
        return false;
    }
    ScriptItem item;
    if (!keys::fromName(command, item.key)) {
        error = "unknown key {" + std::string(command) + "}";
        return false;
    }
    items.push_back(item);
    return true;
}

} // namespace

bool parseKeyScript(std::string_view text, std::vector<ScriptItem>& items, std::string& error) {
    items.clear();
    size_t pos = 0;
    auto fail = [&](size_t at, const std::string& what) {
        error = "DOSHOST_KEYS: " + what + " at offset " + std::to_string(at);
        items.clear();
        return false;
    };
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '{') {
            // Tested before the search for the closing brace, which would reject the second "{" as
            // nested.
            if (pos + 1 < text.size() && text[pos + 1] == '{') {
                ScriptItem item;
                keys::character('{', 0, item.key);
                item.begin = pos;
                item.end = pos + 2;
                items.push_back(item);
                pos += 2;
                continue;
            }
            const size_t close = text.find('}', pos + 1);
            // A "{" before the next "}" means the first group was never closed: "{F1{F2}" is
            // reported at offset 0.
            const size_t nested = text.find('{', pos + 1);
            if (close == std::string_view::npos || (nested != std::string_view::npos && nested < close))
                return fail(pos, "unclosed \"{\"");
            std::string what;
            // parseBraces adds one item, or two for dclick; those from this index on all get the
            // range of the group, braces included.
            const size_t first = items.size();
            if (!parseBraces(text.substr(pos + 1, close - pos - 1), items, what)) return fail(pos, what);
            for (size_t i = first; i < items.size(); ++i) {
                items[i].begin = pos;
                items[i].end = close + 1;
            }
            pos = close + 1;
            continue;
        }
        // Line breaks only lay out the script; the Enter key is written {Enter}.
        if (c == '\n' || c == '\r') {
            ++pos;
            continue;
        }
        ScriptItem item;
        // Has to come before the control character test below, which would refuse the tab.
        if (c == '\t') {
            item.key = keys::named(keys::Named::Tab, 0);
            item.begin = pos;
            item.end = pos + 1;
            items.push_back(item);
            ++pos;
            continue;
        }
        const size_t at = pos;
        char32_t character = 0;
        if (!decodeUtf8(text, pos, character)) return fail(at, "malformed UTF-8");
        if (character < 0x20 || character == 0x7F) {
            return fail(at, "control character " + std::to_string(character) + " (name the key in braces)");
        } else if (character < 0x80) {
            // The result needs no check, as every character from 20h to 7Eh has a key.
            keys::character(static_cast<char>(character), 0, item.key);
        } else {
            // Typed on the PC with Alt and the keypad: the code with scan code 0.
            const int code = video::unicodeToCp437(character);
            if (code < 0) return fail(at, "character outside code page 437");
            // U+00E9 has code 82h, so its word is 0082h, with no shift state.
            item.key.word = static_cast<uint16_t>(code);
        }
        // pos already stands behind the character, so the range is half open and counts bytes: two
        // for U+00E9.
        item.begin = at;
        item.end = pos;
        items.push_back(item);
    }
    return true;
}

} // namespace bios
