// A small program of the host alone: draws a known screen (every colour pair, box and shade
// characters, the control-range glyphs) and echoes each key's BIOS word and shift state and the
// mouse. Ctrl-E starts hosttest again as a child with the argument graphics=10 (three deep at
// most; with end=TEXT the child gets end=TEXT (child)), Ctrl-X ends it.
// Arguments:
//   tall          switch to 43/50 rows first
//   window        prefer the window front end
//   graphics=M    first show the test pattern in BIOS mode M (hex: 06, 0F, 10, 11, 12) or on the
//                 Hercules card programmed through its ports (herc); the first key goes back to text
//   tone=F,MS     sound F Hz for MS milliseconds once the screen is drawn
//   nobreak       install a Ctrl-Break handler once the screen is drawn, and remove it again
//   end=TEXT      at Ctrl-X leave TEXT on the cleared screen's first line, as a closing message
//   label         write "hosttest graphics" into the graphics pattern at character cell (2, 1)
//   darken        (mode 10h) the first key lights the whole frame but the label's cells, which
//                 go dark; the next key goes back to text
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "host/bios/bios.h"
#include "host/dos/dos.h"
#include "host/frontends/tests/pattern.h"
#include "host/video/video.h"

namespace {

void put(int row, int column, const std::string& text, uint8_t attribute) {
    uint8_t* t = video::textMemory();
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < video::kColumns; ++i) {
        uint8_t* cell = t + (row * video::kColumns + column + static_cast<int>(i)) * 2;
        cell[0] = static_cast<uint8_t>(text[i]);
        cell[1] = attribute;
    }
}

void frame(int top, int left, int bottom, int right, bool doubled, uint8_t attribute) {
    const char h = doubled ? '\xCD' : '\xC4', v = doubled ? '\xBA' : '\xB3';
    put(top, left,
        std::string(1, doubled ? '\xC9' : '\xDA') + std::string(right - left - 1, h) +
            std::string(1, doubled ? '\xBB' : '\xBF'),
        attribute);
    for (int r = top + 1; r < bottom; ++r) {
        put(r, left, std::string(1, v), attribute);
        put(r, right, std::string(1, v), attribute);
    }
    put(bottom, left,
        std::string(1, doubled ? '\xC8' : '\xC0') + std::string(right - left - 1, h) +
            std::string(1, doubled ? '\xBC' : '\xD9'),
        attribute);
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

std::string hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

void drawScreen() {
    bios::scrollUp(0, 0x07, 0, 0, static_cast<uint8_t>(video::textRows() - 1), 79);
    put(0, 0, std::string(80, ' '), 0x1F);
    put(0, 1, "hosttest: colours, box characters and key echo", 0x1F);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
            put(2 + bg, 2 + fg * 3, hex2(bg << 4 | fg), static_cast<uint8_t>(bg << 4 | fg));
    frame(11, 2, 15, 30, false, 0x07);
    put(12, 4, "\xB0\xB1\xB2\xDB \x01\x02\x03\x04\x05\x06 \x18\x19\x1A\x1B", 0x07);
    put(13, 4, "\xC3\xC4\xC5\xC4\xB4 \xDC\xDF\xFE \x10\x11\x1E\x1F \x7F", 0x07);
    frame(11, 34, 15, 60, true, 0x0E);
    put(13, 36, "blink", 0x8C);
    put(13, 42, "\x84\x81\x94\x9A\xE1 \xF8\xF1\xFD", 0x0E);
    put(18, 2, "Last key: ----  shift: --", 0x07);
    put(19, 2, "Keys:", 0x07);
    put(20, 2, "Mouse:", 0x07);
    put(22, 2, "Ctrl-X ends.", 0x07);
}

void herculesOn() {
    static constexpr uint8_t crtc[16] = {0x36, 0x2D, 0x2E, 0x08, 0x5B, 0x02, 0x57, 0x57,
                                         0x02, 0x03, 0,    0,    0,    0,    0,    0};
    video::outPort(0x3BF, 0x01);
    video::outPort(0x3B8, 0x02);
    for (uint8_t i = 0; i < 16; ++i) {
        video::outPort(0x3B4, i);
        video::outPort(0x3B5, crtc[i]);
    }
    std::memset(video::segment(0xB000), 0, 0x8000);
    video::outPort(0x3B8, 0x0A);
}

// The pattern written byte by byte where the adapter keeps each pixel row.
bool showPattern(const std::string& which) {
    int width = 640, height = 0;
    if (which == "herc") {
        width = 720;
        height = 348;
        herculesOn();
    } else {
        const uint8_t mode = static_cast<uint8_t>(std::strtoul(which.c_str(), nullptr, 16));
        bios::setVideoMode(mode);
        if (bios::videoMode() != mode) return false;
        height = mode == 0x06 ? 200 : mode == 0x0F || mode == 0x10 ? 350 : 480;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = which == "herc" ? video::segment(0xB000) + (y & 3) * 0x2000 + (y >> 2) * 90
                       : height == 200 ? video::segment(0xB800) + (y & 1) * 0x2000 + (y >> 1) * 80
                                       : video::segment(0xA000) + y * 80;
        for (int x = 0; x < width; x += 8) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b)
                if (hosttest::patternLit(x + b, y, width, height)) byte |= static_cast<uint8_t>(0x80 >> b);
            row[x / 8] = byte;
        }
    }
    return true;
}

void textAgain(const std::string& which) {
    if (which == "herc") {
        // The mode control alone says text; the BIOS mode stays 07h.
        video::outPort(0x3BF, 0x00);
        video::outPort(0x3B8, 0x28);
    } else {
        bios::setVideoMode(video::adapter() == video::Adapter::Mda ? 0x07 : 0x03);
    }
}

} // namespace

// Children of children stop here, so that a script read again from its start cannot start
// programs without end.
constexpr const char* kDepthVariable = "HOSTTEST_DEPTH";
constexpr int kMostDepth = 3;

int main(int argc, char** argv) {
    const int depth = std::atoi(dos::getEnv(kDepthVariable).c_str());
    std::string graphics;
    unsigned toneFrequency = 0, toneMs = 0;
    std::string closing;
    bool label = false;
    bool darken = false;
    bool noBreak = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "window") {
            video::preferWindow();
        } else if (arg == "tall") {
            bios::loadFont8x8(0);
            bios::selectFontBlock(0);
        } else if (arg.rfind("graphics=", 0) == 0) {
            graphics = arg.substr(9);
        } else if (arg.rfind("end=", 0) == 0) {
            closing = arg.substr(4);
        } else if (arg == "label") {
            label = true;
        } else if (arg == "darken") {
            darken = true;
        } else if (arg == "nobreak") {
            noBreak = true;
        } else if (arg.rfind("tone=", 0) == 0) {
            std::sscanf(arg.c_str() + 5, "%u,%u", &toneFrequency, &toneMs);
        }
    }
    if (!graphics.empty()) {
        if (!showPattern(graphics)) return 3;
        if (label) bios::writeGraphicsText(2, 1, "hosttest graphics");
        if (toneMs) bios::sound(toneFrequency, toneMs);
        uint16_t first = bios::readKey();
        if (darken && first != 0x2D18) {
            // The label's 17 cells of 8 x 14 pixels at (2, 1) dark, everything else lit.
            for (int y = 0; y < 350; ++y)
                for (int x = 0; x < 80; ++x)
                    video::segment(0xA000)[y * 80 + x] = y >= 14 && y < 28 && x >= 2 && x < 19 ? 0x00 : 0xFF;
            first = bios::readKey();
        }
        textAgain(graphics);
        if (first == 0x2D18) return 0;
    }
    uint16_t buttons = 0;
    const bool mouse = mouse::reset(buttons) == 0xFFFF;
    drawScreen();
    put(20, 9, mouse ? "present" : "none", 0x07);
    bios::setCursorPosition(18, 27);
    if (toneMs && graphics.empty()) bios::sound(toneFrequency, toneMs);
    if (noBreak) {
        dos::setBreakHandler([] { return true; });
        dos::setBreakHandler(nullptr);
    }
    std::deque<std::string> history;
    uint16_t lastButtons = 0;
    for (;;) {
        uint16_t word = 0;
        while (!bios::keyAvailable(word)) {
            if (!mouse) continue;
            int16_t x = 0, y = 0;
            mouse::state(buttons, x, y);
            if (buttons != lastButtons) {
                lastButtons = buttons;
                put(20, 9, std::string(40, ' '), 0x07);
                put(20, 9,
                    "x " + std::to_string(x) + " y " + std::to_string(y) + " buttons " +
                        std::to_string(buttons),
                    0x07);
            }
        }
        word = bios::readKey();
        const uint8_t shift = bios::shiftState();
        put(18, 12, hex4(word), 0x0F);
        put(18, 25, hex2(shift), 0x0F);
        history.push_back(hex4(word));
        if (history.size() > 12) history.pop_front();
        std::string line;
        for (const std::string& h : history) line += h + " ";
        put(19, 8, std::string(70, ' '), 0x07);
        put(19, 8, line, 0x07);
        if (word == 0x2D18) break;                  // Ctrl-X
        if (word == 0x1205 && depth < kMostDepth) { // Ctrl-E
            int status = 0;
            dos::setEnv(kDepthVariable, std::to_string(depth + 1));
            const std::string childClosing = closing.empty() ? "" : " \"end=" + closing + " (child)\"";
            dos::exec(dos::programPath(), "graphics=10" + childClosing, status);
            dos::setEnv(kDepthVariable, depth ? std::to_string(depth) : "");
        }
    }
    bios::scrollUp(0, 0x07, 0, 0, static_cast<uint8_t>(video::textRows() - 1), 79);
    put(0, 0, closing, 0x07);
    bios::setCursorPosition(closing.empty() ? 0 : 1, 0);
    return 0;
}
