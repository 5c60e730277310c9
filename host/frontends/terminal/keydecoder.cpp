/*
 * Collects terminal input in buffer_ and cuts it from the front into key and mouse events.
 * decode() looks at the first byte: ESC goes to escape(), which tries the registered sequences, a
 * late graphics answer, csi() or ss3(), and at last Alt plus the character plain() reads; other
 * bytes go straight to plain(). A parser reports through `used` how many bytes it took, and
 * Incomplete leaves them in the buffer for the next feed(). After flush() nothing waits: an
 * unfinished escape sequence is read as typed keys.
 */
#include "host/frontends/terminal/keydecoder.h"

#include "host/bios/bios.h"
#include "host/video/cp437.h"

namespace host {
namespace {

using bios::keys::Named;

constexpr char kEsc = 0x1B;

// The modifier parameter of xterm: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
uint8_t modifiersOf(int parameter) {
    // A missing parameter (-1), 0 and 1 all mean no modifier. A 6 gives bits 5, so Shift and Ctrl.
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    uint8_t m = 0;
    if (bits & 1) m |= bios::kLeftShift;
    if (bits & (2 | 8)) m |= bios::kAlt;
    if (bits & 4) m |= bios::kCtrl;
    return m;
}

void pushKey(std::vector<InputEvent>& events, bios::keys::Key key) {
    InputEvent e;
    e.type = InputEvent::Type::Key;
    e.word = key.word;
    e.shift = key.shift;
    events.push_back(e);
}

void pushNamed(std::vector<InputEvent>& events, Named key, uint8_t modifiers) {
    pushKey(events, bios::keys::named(key, modifiers));
}

template <class Code> struct KeyCode {
    Code code;
    Named key;
};

template <class Code, size_t N> bool lookUp(const KeyCode<Code> (&table)[N], Code code, Named& key) {
    for (const KeyCode<Code>& k : table)
        if (k.code == code) {
            key = k.key;
            return true;
        }
    return false;
}

// The keys of the "CSI n ~" form.
constexpr KeyCode<int> kTildeKeys[] = {
    {1, Named::Home}, {7, Named::Home},   {2, Named::Insert},   {3, Named::Delete}, {4, Named::End},
    {8, Named::End},  {5, Named::PageUp}, {6, Named::PageDown}, {11, Named::F1},    {12, Named::F2},
    {13, Named::F3},  {14, Named::F4},    {15, Named::F5},      {17, Named::F6},    {18, Named::F7},
    {19, Named::F8},  {20, Named::F9},    {21, Named::F10},     {23, Named::F11},   {24, Named::F12},
};

bool tildeKey(int n, Named& key) {
    return lookUp(kTildeKeys, n, key);
}

// The letter finals shared by CSI and SS3.
constexpr KeyCode<char> kLetterKeys[] = {
    {'A', Named::Up},  {'B', Named::Down}, {'C', Named::Right}, {'D', Named::Left}, {'H', Named::Home},
    {'F', Named::End}, {'P', Named::F1},   {'Q', Named::F2},    {'R', Named::F3},   {'S', Named::F4},
};

bool letterKey(char final, Named& key) {
    return lookUp(kLetterKeys, final, key);
}

// Splits at ';' or ':' and gives -1 for a number left out: ";5" becomes {-1, 5}. Empty text gives
// {-1}, so callers may read the first element without a size check.
std::vector<int> parameters(std::string_view text) {
    std::vector<int> out;
    int value = -1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // The cap keeps a long run of digits from overflowing the int at the next
            // multiplication.
            if (value > 100000) value = 100000;
        } else if (c == ';' || c == ':') {
            out.push_back(value);
            value = -1;
        }
    }
    out.push_back(value);
    return out;
}

// In `code` the low two bits name the button, 32 marks motion and 64 the wheel. Cells count from 1
// and become pixels 8 apart, so column 10 gives x = 72.
void pushMouse(std::vector<InputEvent>& events, int code, int column, int row, bool release) {
    if (code & 64) return; // wheel: the PC mouse has none
    InputEvent e;
    e.x = static_cast<int16_t>((column - 1) * 8);
    e.y = static_cast<int16_t>((row - 1) * 8);
    const int button = code & 3;
    if (code & 32) {
        e.type = InputEvent::Type::MouseMove;
        events.push_back(e);
        return;
    }
    e.type = release || button == 3 ? InputEvent::Type::MouseRelease : InputEvent::Type::MousePress;
    if (button == 3) {
        // X10 reports do not say which button came up: release both.
        events.push_back(e);
        e.button = 1;
        events.push_back(e);
        return;
    }
    if (button == 1) return; // the middle button has no INT 33h bit here
    e.button = button == 2 ? 1 : 0;
    events.push_back(e);
}

} // namespace

// The leading ESC is required because the table is searched in escape(), which runs when the
// buffer starts with one.
void KeyDecoder::addSequence(std::string sequence, Named key, uint8_t modifiers) {
    if (sequence.size() < 2 || sequence[0] != kEsc) return; // single bytes are decoded as they are
    table_.push_back({std::move(sequence), key, modifiers});
}

void KeyDecoder::feed(std::string_view bytes, std::vector<InputEvent>& events) {
    buffer_.append(bytes);
    decode(events, false);
}

void KeyDecoder::flush(std::vector<InputEvent>& events) {
    decode(events, true);
}

// Ends with an empty buffer or with an unfinished sequence at its front. With `final` set,
// escape() and plain() do not return Incomplete, so the buffer is emptied.
void KeyDecoder::decode(std::vector<InputEvent>& events, bool final) {
    while (!buffer_.empty()) {
        size_t used = 0;
        Result r;
        if (buffer_[0] == kEsc)
            r = escape(used, events, final);
        else
            r = plain(0, used, 0, events, final);
        if (r == Result::Incomplete) return;
        buffer_.erase(0, used ? used : 1);
    }
}

KeyDecoder::Result KeyDecoder::escape(size_t& used, std::vector<InputEvent>& events, bool final) {
    // The terminal's own strings first; a prefix of one waits for the rest.
    const Entry* best = nullptr;
    bool prefixOfLonger = false;
    // The longest complete match wins, but it waits while a longer entry is still possible: with
    // ESC [ 1 and ESC [ 1 ~ both registered, the first is taken once another byte rules out the
    // second or the input is flushed.
    for (const Entry& e : table_) {
        if (buffer_.compare(0, e.sequence.size(), e.sequence) == 0) {
            if (!best || e.sequence.size() > best->sequence.size()) best = &e;
        } else if (e.sequence.compare(0, buffer_.size(), buffer_) == 0) {
            prefixOfLonger = true;
        }
    }
    if (prefixOfLonger && !final) return Result::Incomplete;
    if (best) {
        pushNamed(events, best->key, best->modifiers);
        used = best->sequence.size();
        return Result::Complete;
    }
    if (buffer_.size() == 1) {
        if (!final) return Result::Incomplete;
        pushNamed(events, Named::Esc, 0);
        used = 1;
        return Result::Complete;
    }
    Result r = Result::NoMatch;
    if (buffer_.compare(0, 3, "\x1b_G") == 0 || (buffer_.size() < 3 && buffer_[1] == '_')) {
        // A graphics answer ("ESC _ G ... ESC \\") that came late: no keys. Without its end it is
        // what was typed (Alt-_ and what follows).
        const size_t end = buffer_.find("\x1b\\", 2);
        if (end != std::string::npos) {
            used = end + 2;
            return Result::Complete;
        }
        if (!final) return Result::Incomplete;
    }
    if (buffer_[1] == '[')
        r = csi(used, events);
    else if (buffer_[1] == 'O')
        r = ss3(used, events);
    // NoMatch, or an unfinished sequence at a flush, falls through to the Alt reading: ESC [ with
    // nothing behind it becomes Alt-[.
    if (r == Result::Complete) return r;
    if (r == Result::Incomplete && !final) return r;
    // ESC before another key is that key with Alt; ESC ESC is Esc, then the second one.
    if (buffer_[1] == kEsc) {
        // Just the first ESC is used up, so the second can open a sequence of its own: ESC ESC [ A
        // gives Esc, then Up.
        pushNamed(events, Named::Esc, 0);
        used = 1;
        return Result::Complete;
    }
    size_t inner = 0;
    // plain() counts from index 1, so the ESC is added afterwards: ESC x takes 2 bytes, ESC with a
    // two-byte UTF-8 character 3.
    r = plain(1, inner, bios::kAlt, events, final);
    if (r == Result::Incomplete) return r;
    used = 1 + inner;
    return Result::Complete;
}

// Expects ESC [ at the front. A well-formed sequence that stands for no key still returns
// Complete, so its bytes are dropped rather than typed.
KeyDecoder::Result KeyDecoder::csi(size_t& used, std::vector<InputEvent>& events) {
    const std::string& b = buffer_;
    // Linux console F1-F5: ESC [ [ A..E.
    if (b.size() >= 3 && b[2] == '[') {
        if (b.size() < 4) return Result::Incomplete;
        used = 4;
        // Counts on F1 to F5 being consecutive in Named: 'C' is F1 + 2, which is F3.
        if (b[3] >= 'A' && b[3] <= 'E')
            pushNamed(events, static_cast<Named>(static_cast<int>(Named::F1) + b[3] - 'A'), 0);
        return Result::Complete;
    }
    // X10 mouse: ESC [ M and three bytes.
    if (b.size() >= 3 && b[2] == 'M') {
        // Must come before the general scan, which would take 'M' as the final byte and leave the
        // three data bytes to be typed. They are offset by 32 and read as unsigned, so 0x21 is
        // column 1 and 0xC8 column 168.
        if (b.size() < 6) return Result::Incomplete;
        used = 6;
        pushMouse(events, static_cast<unsigned char>(b[3]) - 32, static_cast<unsigned char>(b[4]) - 32,
                  static_cast<unsigned char>(b[5]) - 32, false);
        return Result::Complete;
    }
    size_t i = 2;
    while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 &&
           static_cast<unsigned char>(b[i]) <= 0x3F)
        ++i;
    // Once more than 32 bytes have come without a final byte, input is no longer held back;
    // NoMatch lets it be read as Alt-[ and plain characters.
    if (i >= b.size()) return i > 32 ? Result::NoMatch : Result::Incomplete;
    const char final = b[i];
    if (static_cast<unsigned char>(final) < 0x40 || static_cast<unsigned char>(final) > 0x7E)
        return Result::NoMatch;
    used = i + 1;
    // A view into buffer_, valid here because decode() erases the bytes after this returns.
    const std::string_view body(b.data() + 2, i - 2);
    // A terminal's report (its attributes, "CSI ? ... c") is no key: one that comes after the
    // front end stopped waiting for it must not type Shift-Right.
    if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')) return Result::Complete;
    if (!body.empty() && body[0] == '<') {
        if (final != 'M' && final != 'm') return Result::Complete;
        // ESC [ < 0;10;5 M is a left press at x = 72, y = 32; a small m is the release. Reports
        // with missing numbers or a cell below 1 are dropped.
        const std::vector<int> p = parameters(body.substr(1));
        if (p.size() >= 3 && p[0] >= 0 && p[1] > 0 && p[2] > 0)
            pushMouse(events, p[0], p[1], p[2], final == 'm');
        return Result::Complete;
    }
    const std::vector<int> p = parameters(body);
    // The second parameter carries the modifiers: ESC [ 1;5 C is Ctrl-Right, ESC [ 3;2 ~ is
    // Shift-Delete.
    const uint8_t mods = modifiersOf(p.size() >= 2 ? p[1] : 0);
    Named key;
    if (final == '~') {
        if (tildeKey(p[0], key)) pushNamed(events, key, mods);
        return Result::Complete;
    }
    if (final == '^' || final == '$' || final == '@') { // rxvt: Ctrl, Shift, Ctrl-Shift
        const uint8_t m = final == '^'   ? bios::kCtrl
                          : final == '$' ? bios::kLeftShift
                                         : (bios::kCtrl | bios::kLeftShift);
        if (tildeKey(p[0], key)) pushNamed(events, key, m);
        return Result::Complete;
    }
    if (final == 'Z') {
        pushNamed(events, Named::Tab, static_cast<uint8_t>(mods | bios::kLeftShift));
        return Result::Complete;
    }
    if (final >= 'a' && final <= 'd') { // rxvt Shift with arrows
        const Named arrows[] = {Named::Up, Named::Down, Named::Right, Named::Left};
        pushNamed(events, arrows[final - 'a'], bios::kLeftShift);
        return Result::Complete;
    }
    if (final == 'u' && p[0] > 0) { // CSI code ; modifiers u
        bios::keys::Key k;
        // Keys with names of their own are picked out before character() is asked; ESC [ 97;5 u
        // asks for 'a' with Ctrl. Codes from 128 up give no key.
        const int code = p[0];
        if (code == 13)
            pushNamed(events, Named::Enter, mods);
        else if (code == 27)
            pushNamed(events, Named::Esc, mods);
        else if (code == 9)
            pushNamed(events, Named::Tab, mods);
        else if (code == 127)
            pushNamed(events, Named::Backspace, mods);
        else if (code < 0x7F && bios::keys::character(static_cast<char>(code), mods, k))
            pushKey(events, k);
        return Result::Complete;
    }
    if (letterKey(final, key)) pushNamed(events, key, mods);
    return Result::Complete; // other reports (focus, cursor position) are not keys
}

// Expects ESC O at the front. NoMatch sends escape() on to Alt-O, and the byte after it is then
// decoded by itself.
KeyDecoder::Result KeyDecoder::ss3(size_t& used, std::vector<InputEvent>& events) {
    const std::string& b = buffer_;
    size_t i = 2;
    uint8_t mods = 0;
    // A modifier digit may stand before the final: ESC O 5 A is Ctrl-Up.
    if (i < b.size() && b[i] >= '1' && b[i] <= '9') {
        mods = modifiersOf(b[i] - '0');
        ++i;
    }
    if (i >= b.size()) return Result::Incomplete;
    const char final = b[i];
    used = i + 1;
    Named key;
    if (letterKey(final, key)) {
        pushNamed(events, key, mods);
        return Result::Complete;
    }
    if (final >= 'a' && final <= 'd') { // rxvt Ctrl with arrows
        const Named arrows[] = {Named::Up, Named::Down, Named::Right, Named::Left};
        pushNamed(events, arrows[final - 'a'], bios::kCtrl);
        return Result::Complete;
    }
    if (final == 'M') {
        pushNamed(events, Named::Enter, mods);
        return Result::Complete;
    }
    // The keypad in application mode types its characters.
    static constexpr char kKeypad[] = "*+,-./0123456789";
    // The final indexes the string: 'j' is 0 and gives '*', 'p' is 6 and gives '0', 'y' is 15 and
    // gives '9'.
    if (final >= 'j' && final <= 'y') {
        bios::keys::Key k;
        if (bios::keys::character(kKeypad[final - 'j'], mods, k)) pushKey(events, k);
        return Result::Complete;
    }
    return Result::NoMatch;
}

// Reads one character at `at`: 0 for a bare one, 1 behind an ESC. `used` counts from `at`, and a
// character that yields no key is still used up.
KeyDecoder::Result KeyDecoder::plain(size_t at, size_t& used, uint8_t modifiers,
                                     std::vector<InputEvent>& events, bool final) {
    const auto lead = static_cast<unsigned char>(buffer_[at]);
    used = 1;
    switch (lead) {
    case 0x0D:
        pushNamed(events, Named::Enter, modifiers);
        return Result::Complete;
    case 0x09:
        pushNamed(events, Named::Tab, modifiers);
        return Result::Complete;
    case 0x08:
    case 0x7F:
        pushNamed(events, Named::Backspace, modifiers);
        return Result::Complete;
    case 0x1B:
        pushNamed(events, Named::Esc, modifiers);
        return Result::Complete;
    default:
        break;
    }
    bios::keys::Key key;
    if (lead < 0x80) {
        if (bios::keys::character(static_cast<char>(lead), modifiers, key)) pushKey(events, key);
        return Result::Complete;
    }
    // The leading bits give the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four.
    const int length = (lead >> 5) == 0x06 ? 2 : (lead >> 4) == 0x0E ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (length == 1) return Result::Complete; // a stray continuation byte
    if (at + length > buffer_.size()) {
        // A cut-off character waits for its remaining bytes; at a flush it is dropped.
        if (!final) return Result::Incomplete;
        used = buffer_.size() - at;
        return Result::Complete;
    }
    // The mask keeps the payload bits of the lead byte. For C3 A9, 0x03 shifted by 6 and joined
    // with 0x29 gives 0xE9.
    char32_t c = lead & (0x3F >> (length - 1));
    for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(buffer_[at + i]) & 0x3F);
    used = length;
    const int code = video::unicodeToCp437(c);
    if (code > 0) {
        key.word = static_cast<uint16_t>(code);
        key.shift = modifiers;
        pushKey(events, key);
    }
    return Result::Complete;
}

} // namespace host
