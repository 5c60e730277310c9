// The keys of the PC keyboard as the BIOS reports them: a word of scan code << 8 | ASCII and the
// shift state that goes with it. Shared by the key script and the front ends' input decoders.
#pragma once

#include <cstdint>
#include <string_view>

namespace bios::keys {

struct Key {
    uint16_t word = 0;
    uint8_t shift = 0; // bios::kLeftShift, kCtrl, kAlt
};

// Keys without a character of their own.
enum class Named : uint8_t {
    Enter,
    Esc,
    Tab,
    Backspace,
    Space,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// A named key with modifiers (any of kLeftShift/kRightShift, kCtrl, kAlt). With several
// modifiers Alt wins over Ctrl and Ctrl over Shift, as on the PC.
Key named(Named key, uint8_t modifiers);

// The key that types `c` (a printable ASCII character, or a control character 00h-1Fh typed
// with Ctrl) with extra modifiers: Shift picks the shifted character of the same key, Ctrl gives
// the control code (Ctrl-K 250Bh), Alt the ASCII-less word (Alt-F 2100h, Alt-1 7800h).
// False for characters no key types.
bool character(char c, uint8_t modifiers, Key& key);

// A key name as the key script writes it inside braces, without them: "Enter", "F3", "S-Tab",
// "C-Left", "A-F", "C-K", a single character ("x", "S-1"). Names are not case-sensitive.
bool fromName(std::string_view name, Key& key);

} // namespace bios::keys
