/*
 * Turns a key name or a character into the word and shift state the BIOS reports for it. fromName
 * strips modifier prefixes, gives a single character to character, and looks a longer name up in
 * the two name tables, ending in named. character works back from the character to the key that
 * types it, takes that key's scan code and combines it with the modifiers. The tables are constant
 * and no state is kept between calls, so they can come in whatever order.
 */
#include "host/bios/keys.h"

#include <cctype>
#include <string>

#include "host/bios/bios.h"

namespace bios::keys {
namespace {

struct NamedRow {
    const char* name;
    // Whole words rather than ASCII codes, because the modifier can change the scan code too: F1
    // is 3B00h plain, 5400h with Shift, 5E00h with Ctrl and 6800h with Alt.
    uint16_t plain, shifted, ctrl, alt;
};

// Indexed by Named.
constexpr NamedRow kNamed[] = {
    {"Enter", 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}, {"Esc", 0x011B, 0x011B, 0x011B, 0x0100},
    {"Tab", 0x0F09, 0x0F00, 0x9400, 0xA500},   {"Bksp", 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {"Space", 0x3920, 0x3920, 0x3920, 0x3920}, {"Ins", 0x5200, 0x5200, 0x9200, 0xA200},
    {"Del", 0x5300, 0x5300, 0x9300, 0xA300},   {"Home", 0x4700, 0x4700, 0x7700, 0x9700},
    {"End", 0x4F00, 0x4F00, 0x7500, 0x9F00},   {"PgUp", 0x4900, 0x4900, 0x8400, 0x9900},
    {"PgDn", 0x5100, 0x5100, 0x7600, 0xA100},  {"Up", 0x4800, 0x4800, 0x8D00, 0x9800},
    {"Down", 0x5000, 0x5000, 0x9100, 0xA000},  {"Left", 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {"Right", 0x4D00, 0x4D00, 0x7400, 0x9D00}, {"F1", 0x3B00, 0x5400, 0x5E00, 0x6800},
    {"F2", 0x3C00, 0x5500, 0x5F00, 0x6900},    {"F3", 0x3D00, 0x5600, 0x6000, 0x6A00},
    {"F4", 0x3E00, 0x5700, 0x6100, 0x6B00},    {"F5", 0x3F00, 0x5800, 0x6200, 0x6C00},
    {"F6", 0x4000, 0x5900, 0x6300, 0x6D00},    {"F7", 0x4100, 0x5A00, 0x6400, 0x6E00},
    {"F8", 0x4200, 0x5B00, 0x6500, 0x6F00},    {"F9", 0x4300, 0x5C00, 0x6600, 0x7000},
    {"F10", 0x4400, 0x5D00, 0x6700, 0x7100},   {"F11", 0x8500, 0x8700, 0x8900, 0x8B00},
    {"F12", 0x8600, 0x8800, 0x8A00, 0x8C00},
};

// Other spellings the script accepts.
struct Alias {
    const char* name;
    Named key;
};
constexpr Alias kAliases[] = {
    {"Return", Named::Enter},  {"Escape", Named::Esc},        {"Backspace", Named::Backspace},
    {"BS", Named::Backspace},  {"Insert", Named::Insert},     {"Delete", Named::Delete},
    {"PageUp", Named::PageUp}, {"PageDown", Named::PageDown},
};

constexpr const char* kUnshifted = "1234567890-=[]\\;',./`";
// The same position means the same key as in kUnshifted, so both strings must keep equal length
// and order: index 1 pairs 2 with @.
constexpr const char* kShifted = "!@#$%^&*()_+{}|:\"<>?~";

// Needs a letter from 'A' to 'Z', since it indexes the table unchecked. Scan codes follow the
// keyboard rows, not the alphabet, hence the table: K is index 10 and gives 25h.
uint8_t letterScan(char upper) {
    static constexpr uint8_t scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return scans[upper - 'A'];
}

// The scan codes of the keys of kUnshifted, in its order.
constexpr uint8_t kUnshiftedScans[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                       0x0D, 0x1A, 0x1B, 0x2B, 0x27, 0x28, 0x33, 0x34, 0x35, 0x29};
static_assert(sizeof kUnshiftedScans == std::char_traits<char>::length(kUnshifted));

// Expects the unshifted character of a key, so baseOf has to come first. 0 can mean "no such key"
// because no scan code in the table is 0.
uint8_t symbolScan(char c) {
    if (c == ' ') return 0x39;
    for (int i = 0; kUnshifted[i]; ++i)
        if (kUnshifted[i] == c) return kUnshiftedScans[i];
    return 0;
}

// The unshifted character on the same key as `c`, and whether `c` needs Shift.
char baseOf(char c, bool& shifted) {
    shifted = false;
    if (c >= 'A' && c <= 'Z') {
        shifted = true;
        return static_cast<char>(c - 'A' + 'a');
    }
    for (int i = 0; kShifted[i]; ++i)
        if (kShifted[i] == c) {
            shifted = true;
            return kUnshifted[i];
        }
    return c;
}

// The way back from baseOf; a character without a shifted partner, such as the space, is returned
// unchanged.
char shiftedOf(char base) {
    if (base >= 'a' && base <= 'z') return static_cast<char>(base - 'a' + 'A');
    for (int i = 0; kUnshifted[i]; ++i)
        if (kUnshifted[i] == base) return kShifted[i];
    return base;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// 0 for a letter that is no modifier, which also ends the prefix loop in fromName.
uint8_t modifierOf(char prefix) {
    switch (std::toupper(static_cast<unsigned char>(prefix))) {
    case 'S':
        return kLeftShift;
    case 'C':
        return kCtrl;
    case 'A':
        return kAlt;
    default:
        return 0;
    }
}

} // namespace

Key named(Named key, uint8_t modifiers) {
    const NamedRow& row = kNamed[static_cast<int>(key)];
    Key k;
    // All modifiers are kept here although one alone picks the word: F1 with Ctrl and Shift gives
    // 5E00h and both bits.
    k.shift = modifiers;
    if (modifiers & kAlt)
        k.word = row.alt;
    else if (modifiers & kCtrl)
        k.word = row.ctrl;
    else if (modifiers & (kLeftShift | kRightShift))
        k.word = row.shifted;
    else
        k.word = row.plain;
    return k;
}

bool character(char c, uint8_t modifiers, Key& key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
        // A control code is what Ctrl with a letter or with one of a few symbols types.
        static constexpr char kControlSymbols[] = {'2', 0, 0, 0, 0, 0,   0,    0,   0,   0,  0,
                                                   0,   0, 0, 0, 0, 0,   0,    0,   0,   0,  0,
                                                   0,   0, 0, 0, 0, '[', '\\', ']', '6', '-'};
        char base = (u >= 1 && u <= 26) ? static_cast<char>('a' + u - 1) : kControlSymbols[u];
        if (!base) return false;
        // Recurses once at most, as the base is printable. 0Bh becomes k with Ctrl and ends as
        // 250Bh; 0Dh becomes Ctrl-M, 320Dh, and not the 1C0Dh of the Enter key.
        return character(base, static_cast<uint8_t>(modifiers | kCtrl), key);
    }
    if (u > 0x7E) return false;
    bool shifted = false;
    const char base = baseOf(c, shifted);
    // A character that needs Shift brings it along: 'A' without modifiers gives 1E41h and
    // kLeftShift.
    if (shifted) modifiers |= kLeftShift;
    const bool letter = base >= 'a' && base <= 'z';
    const uint8_t scan = letter ? letterScan(static_cast<char>(base - 'a' + 'A')) : symbolScan(base);
    if (!scan) return false;
    key.shift = modifiers;
    if (modifiers & kAlt) {
        if (base == ' ') {
            key.word = 0x3920;
        } else if (scan >= 0x02 && scan <= 0x0D) {
            key.word = static_cast<uint16_t>((scan + 0x76) << 8); // Alt-1 7800h ... Alt-= 8300h
        } else {
            key.word = static_cast<uint16_t>(scan << 8);
        }
        return true;
    }
    if (modifiers & kCtrl) {
        if (letter) {
            // The control code is the letter's place in the alphabet: c has scan code 2Eh and
            // place 3, so 2E03h.
            key.word = static_cast<uint16_t>(scan << 8 | (base - 'a' + 1));
            return true;
        }
        struct CtrlSymbol {
            char base;
            uint16_t word;
        };
        // Matched by the base character, so the shifted one on the same key works as well: Ctrl
        // with @ finds the row of 2 and gives 0300h.
        static constexpr CtrlSymbol kCtrlSymbols[] = {{'[', 0x1A1B}, {']', 0x1B1D}, {'\\', 0x2B1C},
                                                      {'-', 0x0C1F}, {'2', 0x0300}, {'6', 0x071E},
                                                      {' ', 0x3920}};
        for (const CtrlSymbol& symbol : kCtrlSymbols)
            if (symbol.base == base) {
                key.word = symbol.word;
                return true;
            }
        // Ctrl with other symbols types nothing on the PC; the plain character keeps the key usable.
    }
    // Shift is applied to the base and not to c, so '1' with Shift and a bare '!' both end as
    // 0221h.
    const char typed = (modifiers & (kLeftShift | kRightShift)) ? shiftedOf(base) : base;
    key.word = static_cast<uint16_t>(scan << 8 | static_cast<unsigned char>(typed));
    return true;
}

bool fromName(std::string_view name, Key& key) {
    uint8_t modifiers = 0;
    // Prefixes may be stacked, in either case. The length test leaves at least one character for
    // the key, so "C--" is Ctrl with the minus key, while "C-" alone matches nothing.
    while (name.size() > 2 && name[1] == '-' && modifierOf(name[0])) {
        modifiers |= modifierOf(name[0]);
        name.remove_prefix(2);
    }
    if (name.size() == 1) {
        char c = name[0];
        // A-f and C-k name the same keys as A-F and C-K.
        if ((modifiers & (kAlt | kCtrl)) && c >= 'A' && c <= 'Z' && !(modifiers & kLeftShift))
            c = static_cast<char>(c - 'A' + 'a');
        return character(c, modifiers, key);
    }
    // The row index is cast to Named, so the rows of kNamed must stay in the order of the enum.
    for (size_t i = 0; i < sizeof kNamed / sizeof kNamed[0]; ++i)
        if (equalNoCase(name, kNamed[i].name)) {
            key = named(static_cast<Named>(i), modifiers);
            return true;
        }
    for (const Alias& alias : kAliases)
        if (equalNoCase(name, alias.name)) {
            key = named(alias.key, modifiers);
            return true;
        }
    return false;
}

} // namespace bios::keys
