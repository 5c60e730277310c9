// hosttest's graphics pattern on a terminal played by the test: it answers the front end's
// question as a sixel terminal, as a kitty terminal or as one with neither, and the picture that
// comes back is decoded and compared with the pattern pixel by pixel.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "host/frontends/tests/pattern.h"

namespace {

// Runs hosttest on a pseudo-terminal, replies to its question with a prepared answer and checks
// the kind of picture that results. PlayedTerminal owns the child and gathers its bytes in output;
// the decoders turn the sixel or kitty part of them into pixels, which the test holds against
// patternLit. Braille is recognised by its bytes and by the trace, without decoding. In each case
// readUntil has to see the whole picture before end sends the key that closes the program.
constexpr int kWidth = 640, kHeight = 350;

// What the front end sent, read until `done` says it is all there (or 10 s pass), answering its
// question once with `answer`.
struct PlayedTerminal {
    int master = -1;
    pid_t pid = -1;
    std::string output;

    PlayedTerminal(const std::string& dir) {
        winsize size{25, 80, 800, 500}; // cells of 10 x 20 pixels
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("DOSHOST_TRACE", (dir + "/trace").c_str(), 1);
            // Settings inherited from the shell that runs the tests would otherwise reach the
            // child and could override what the terminal's answer decides.
            unsetenv("DOSHOST_DISPLAY");
            unsetenv("DOSHOST_KEYS");
            unsetenv("DOSHOST_TERMINAL_GRAPHICS");
            execl(hosttest::hosttestProgram().c_str(), "hosttest", "graphics=10", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Covers a test that left early at a failed ASSERT: the child is killed and reaped. After
    // end() pid is -1, so nothing is signalled twice.
    ~PlayedTerminal() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    // Appends to output across calls and hands done the whole of it each time, so a mark split
    // between two reads is still found. The 50 ms poll keeps the 10 s limit in force while the
    // child is silent.
    template <typename Done>
    bool readUntil(const std::string& answer, Done done) {
        bool answered = false;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            if (!answered && output.find("\x1b[c") != std::string::npos) {
                answered = write(master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
            }
            if (done(output)) return true;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return done(output);
            output.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }
    int end() {
        write(master, "\x18", 1); // Ctrl-X
        // The predicate is never satisfied, so this drains the child's last output until its side
        // closes or time runs out; a child blocked on a full terminal buffer could not exit.
        readUntil("", [](const std::string&) { return false; });
        int status = -1;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Lit (1) or dark (0) for every pixel of a kWidth x kHeight sixel image; empty when malformed.
std::vector<int> decodeSixel(const std::string& image) {
    // -1 marks a pixel no sixel painted; it equals neither 0 nor 1, so a gap in the picture counts
    // as wrong in the comparison.
    std::vector<int> pixels(static_cast<size_t>(kWidth) * kHeight, -1);
    size_t i = image.find("\x1bPq");
    if (i == std::string::npos) return {};
    i += 3;
    int colour = 0, x = 0, band = 0;
    auto number = [&] {
        int v = 0;
        while (i < image.size() && std::isdigit(static_cast<unsigned char>(image[i]))) v = v * 10 + (image[i++] - '0');
        return v;
    };
    while (i < image.size() && image.compare(i, 2, "\x1b\\") != 0) {
        const char c = image[i];
        if (c == '"') {
            ++i;
            for (int k = 0; k < 4; ++k) {
                number();
                if (image[i] == ';') ++i;
            }
        } else if (c == '#') {
            // "#1" selects colour 1; "#1;2;100;100;100" defines it, and the definition's numbers
            // are skipped. Either way the register number becomes the pixel value, so the
            // comparison expects 0 for dark and 1 for lit.
            ++i;
            colour = number();
            if (image[i] == ';') { // a colour definition
                while (i < image.size() && (image[i] == ';' || std::isdigit(static_cast<unsigned char>(image[i])))) ++i;
            }
        } else if (c == '$') {
            x = 0;
            ++i;
        } else if (c == '-') {
            x = 0;
            band += 6;
            ++i;
        } else if (c == '!' || (c >= 63 && c <= 126)) {
            int count = 1;
            if (c == '!') {
                ++i;
                count = number();
            }
            // A sixel character less 63 is six bits, the lowest for the top row: 'A' is 65, giving
            // 2, which paints row band + 1. As 350 is no multiple of 6, the last band starts at
            // 348 and the height check cuts off its lower four rows.
            const int bits = image[i++] - 63;
            for (int k = 0; k < count; ++k, ++x)
                for (int b = 0; b < 6; ++b)
                    if ((bits >> b) & 1 && x < kWidth && band + b < kHeight)
                        pixels[static_cast<size_t>(band + b) * kWidth + x] = colour;
        } else {
            return {};
        }
    }
    return pixels;
}

// Shifts in six bits per digit and takes a byte out once eight are there. "TQ==" gives 19 and 16:
// value 1232 with 12 bits, and 1232 >> 4 is 77, 'M'. Bits already used stay in value but fall away
// in the cast.
std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t value = 0;
    int bits = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || !at || !c) continue;
        value = value << 6 | static_cast<uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(value >> bits));
        }
    }
    return out;
}

// The RGB pixels of a kitty image sent in chunks, inflated.
std::vector<uint8_t> decodeKitty(const std::string& output) {
    std::string data;
    for (size_t i = output.find("\x1b_G"); i != std::string::npos; i = output.find("\x1b_G", i + 1)) {
        const size_t semicolon = output.find(';', i), end = output.find("\x1b\\", i);
        if (semicolon == std::string::npos || end == std::string::npos || semicolon > end) continue;
        if (output.compare(i, 9, "\x1b_Gi=31,s") == 0) continue; // the question
        data += output.substr(semicolon + 1, end - semicolon - 1);
    }
    const std::vector<uint8_t> packed = base64Decode(data);
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    // Goes in as the room available and comes back as the inflated length; anything but 640 x 350
    // x 3 = 672000 bytes gives an empty result.
    uLongf size = rgb.size();
    if (uncompress(rgb.data(), &size, packed.data(), packed.size()) != Z_OK || size != rgb.size()) return {};
    return rgb;
}

TEST(TerminalPictures, TheTerminalsAnswerChoosesItsOwnGraphicsAndThePixelsArriveWhole) {
    const std::string dir = hosttest::tempDirectory();
    const struct {
        const char* answer;
        const char* kind;
    } cases[] = {
        {"\x1b[?62;4;22c", "sixel"},
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", "kitty"},
        {"\x1b[?62;22c", "braille"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A trace left by the previous case could satisfy this one's check.
        std::filesystem::remove(dir + "/trace");
        PlayedTerminal terminal(dir);
        ASSERT_GT(terminal.pid, 0);
        const std::string kind = c.kind;
        // Sixel is complete at the terminator after its introducer, kitty at the terminator after
        // the chunk marked m=0, the last one. U+2800 is the empty braille cell; the bytes E2 A3
        // begin U+28C0 to U+28FF.
        const bool complete = terminal.readUntil(c.answer, [&](const std::string& out) {
            if (kind == "sixel") return out.find("\x1b\\", out.find("\x1bPq")) != std::string::npos && out.find("\x1bPq") != std::string::npos;
            if (kind == "kitty") return out.find("m=0;") != std::string::npos && out.find("\x1b\\", out.find("m=0;")) != std::string::npos;
            return out.find("\u2800") != std::string::npos || out.find("\xe2\xa3") != std::string::npos;
        });
        ASSERT_TRUE(complete) << terminal.output.size() << " bytes";
        const std::string trace = hosttest::readFile(dir + "/trace");
        EXPECT_NE(trace.find(std::string("terminal picture ") + c.kind), std::string::npos) << trace;
        if (kind == "sixel") {
            // 640 x 350 at scale 1 in cells of 10 x 20: 64 x 18 cells, centred above the last line.
            EXPECT_NE(trace.find("terminal picture sixel 640x350 at scale 1, 64x18 cells at 8,3"), std::string::npos)
                << trace;
            const std::vector<int> pixels = decodeSixel(terminal.output.substr(terminal.output.find("\x1bPq")));
            ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth) * kHeight);
            int wrong = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    wrong += pixels[static_cast<size_t>(y) * kWidth + x] != (hosttest::patternLit(x, y, kWidth, kHeight) ? 1 : 0);
            EXPECT_EQ(wrong, 0);
        } else if (kind == "kitty") {
            const std::vector<uint8_t> rgb = decodeKitty(terminal.output);
            ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);
            int wrong = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    wrong += (rgb[(static_cast<size_t>(y) * kWidth + x) * 3] == 0xFF) != hosttest::patternLit(x, y, kWidth, kHeight);
            EXPECT_EQ(wrong, 0);
        }
        EXPECT_EQ(terminal.end(), 0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
