// Turns the bytes a terminal sends into PC keys and mouse actions: xterm and vt sequences
// (CSI with modifier parameters, SS3, rxvt forms), the terminal's own terminfo strings, Alt as an
// ESC prefix, control bytes as Ctrl keys, UTF-8 as code page 437, and SGR (1006) and X10 mouse
// reports. The terminal's answers to the front end's questions are dropped. A lone ESC stays
// pending until the caller decides that nothing more follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/bios/keys.h"
#include "host/frontends/frontend.h"

namespace host {

class KeyDecoder {
public:
    // A sequence of this terminal for a key (from terminfo); checked before the built-in forms.
    void addSequence(std::string sequence, bios::keys::Named key, uint8_t modifiers);

    void feed(std::string_view bytes, std::vector<InputEvent>& events);
    // True while the bytes so far may still become a longer sequence.
    bool pending() const { return !buffer_.empty(); }
    // Nothing more is coming: what is pending is taken as typed (a lone ESC is the Esc key).
    void flush(std::vector<InputEvent>& events);

private:
    enum class Result { Complete, Incomplete, NoMatch };
    void decode(std::vector<InputEvent>& events, bool final);
    Result escape(size_t& used, std::vector<InputEvent>& events, bool final);
    Result csi(size_t& used, std::vector<InputEvent>& events);
    Result ss3(size_t& used, std::vector<InputEvent>& events);
    // One character (UTF-8 or a control byte) as a key with `modifiers`.
    Result plain(size_t at, size_t& used, uint8_t modifiers, std::vector<InputEvent>& events, bool final);

    struct Entry {
        std::string sequence;
        bios::keys::Named key;
        uint8_t modifiers;
    };
    std::vector<Entry> table_;
    std::string buffer_;
};

} // namespace host
