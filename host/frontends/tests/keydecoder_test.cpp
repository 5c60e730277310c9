// What terminals send, decoded into PC keys and mouse actions.
#include "host/frontends/terminal/keydecoder.h"

#include <gtest/gtest.h>

#include "host/bios/bios.h"

namespace {

using host::InputEvent;

// Feeds terminal byte strings to a host::KeyDecoder and compares the events that come out with the
// expected BIOS words, shift states and mouse positions. This helper gives each string a fresh
// decoder, registers its extra sequence before any input and flushes at the end, so that a lone
// escape is reported too. The test of split sequences drives a decoder by hand instead, because it
// looks at the state between two feeds.
std::vector<InputEvent> decode(const std::string& bytes) {
    host::KeyDecoder d;
    d.addSequence("\x1b[Q~", bios::keys::Named::F5, 0); // a terminfo string of no standard form
    std::vector<InputEvent> out;
    d.feed(bytes, out);
    d.flush(out);
    return out;
}

TEST(KeyDecoder, SequencesOfXtermVtAndRxvtGiveBiosWords) {
    constexpr uint8_t S = bios::kLeftShift, C = bios::kCtrl, A = bios::kAlt;
    // The high byte of a word is the scan code, the low byte the character: 'a' is 1E 61. In
    // xterm's forms the modifier is one more than its bits, so 5 is Ctrl (4) and 2 is Shift (1).
    // Literals such as "\x1b" "f" are split because the hex escape would otherwise swallow the f.
    const struct {
        const char* bytes;
        uint16_t word;
        uint8_t shift;
    } cases[] = {
        {"\x1bOP", 0x3B00, 0},
        {"\x1b[11~", 0x3B00, 0},
        {"\x1b[[A", 0x3B00, 0},
        {"\x1b[21~", 0x4400, 0},
        {"\x1b[1;2P", 0x5400, S},
        {"\x1b[15;5~", 0x6200, C},
        {"\x1b[1;3S", 0x6B00, A},
        {"\x1b[1;5D", 0x7300, C},
        {"\x1b[1;5C", 0x7400, C},
        {"\x1b[1;5H", 0x7700, C},
        {"\x1b[1;5F", 0x7500, C},
        {"\x1b[5;5~", 0x8400, C},
        {"\x1b[6;5~", 0x7600, C},
        {"\x1bOd", 0x7300, C},
        {"\x1b[a", 0x4800, S},
        {"\x1b[1;2A", 0x4800, S},
        {"\x1b[A", 0x4800, 0},
        {"\x1bOB", 0x5000, 0},
        {"\x1b[H", 0x4700, 0},
        {"\x1b[4~", 0x4F00, 0},
        {"\x1b[2~", 0x5200, 0},
        {"\x1b[3~", 0x5300, 0},
        {"\x1b[Z", 0x0F00, S},
        {"\x1b[Q~", 0x3F00, 0},
        {"\x1b"
         "f",
         0x2100, A},
        {"\x1b"
         "F",
         0x2100, A | S},
        {"\x1b"
         "1",
         0x7800, A},
        {"\x1b\r", 0x1C00, A},
        {"\x1b", 0x011B, 0},
        {"\r", 0x1C0D, 0},
        {"\t", 0x0F09, 0},
        {"\x7f", 0x0E08, 0},
        {"\x03", 0x2E03, C},
        {"\x18", 0x2D18, C},
        {"a", 0x1E61, 0},
        {"Q", 0x1051, S},
        {"\xC3\xA9", 0x0082, 0},
        {"\x1b[9;5u", 0x9400, C},
    };
    for (const auto& c : cases) {
        const std::vector<InputEvent> e = decode(c.bytes);
        // Exactly one event: a sequence that is only partly recognised and types its tail as keys
        // fails here.
        ASSERT_EQ(e.size(), 1u) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(e[0].type, InputEvent::Type::Key);
        EXPECT_EQ(e[0].word, c.word) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(e[0].shift, c.shift) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, EscapeWaitsForTheRestAndStandsAloneWhenNothingFollows) {
    host::KeyDecoder d;
    std::vector<InputEvent> out;
    d.feed("\x1b[1;", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.feed("5D", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].word, 0x7300);
    EXPECT_FALSE(d.pending());

    out.clear();
    // The second escape could still begin a sequence, so flush is called before both are expected
    // as Esc keys.
    d.feed("\x1b\x1b", out);
    d.flush(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].word, 0x011B);
    EXPECT_EQ(out[1].word, 0x011B);

    out.clear();
    d.feed("ab\x1b[B\x1bOQ", out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].word, 0x5000);
    EXPECT_EQ(out[3].word, 0x3C00);
}

// The front end asks the terminal what it can draw once; an answer that comes after it stopped
// waiting reaches the decoder and must type nothing. What only looks like the start of one is
// typed as it came.
TEST(KeyDecoder, TerminalAnswersThatComeLateAreNoKeys) {
    const std::vector<InputEvent> late = decode("\x1b[?62;4;22c" "a" "\x1b_Gi=31;OK\x1b\\" "b" "\x1b[>1;95;0c");
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].word, 0x1E61);
    EXPECT_EQ(late[1].word, 0x3062);
    EXPECT_EQ(decode("\x1b[c").size(), 1u); // rxvt's Shift-Right has no marker

    const std::vector<InputEvent> typed = decode("\x1b_Gx");
    ASSERT_EQ(typed.size(), 3u);
    // Escape and underscore become one key with Alt; G and x then follow as plain keys.
    EXPECT_TRUE(typed[0].shift & bios::kAlt);
    EXPECT_EQ(typed[1].word, 0x2247);
    EXPECT_EQ(typed[2].word, 0x2D78);
}

TEST(KeyDecoder, MouseReportsBecomePixelPositions) {
    // Cells count from 1 and are 8 pixels wide and high: column 11, row 6 is (80, 40). Button code
    // 32 marks motion, 64 the wheel. The last report is the older form with 32 added to each byte:
    // 22 25 26 hex gives button 2, column 5, row 6. Six reports thus make five events.
    const std::vector<InputEvent> e =
        decode("\x1b[<0;11;6M\x1b[<32;12;6M\x1b[<0;12;6m\x1b[<2;1;1M\x1b[<64;1;1M\x1b[M\x22\x25\x26");
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].type, InputEvent::Type::MousePress);
    EXPECT_EQ(e[0].button, 0);
    EXPECT_EQ(e[0].x, 80);
    EXPECT_EQ(e[0].y, 40);
    EXPECT_EQ(e[1].type, InputEvent::Type::MouseMove);
    EXPECT_EQ(e[1].x, 88);
    EXPECT_EQ(e[2].type, InputEvent::Type::MouseRelease);
    EXPECT_EQ(e[3].type, InputEvent::Type::MousePress);
    EXPECT_EQ(e[3].button, 1);                          // the right button; the wheel is dropped
    EXPECT_EQ(e[4].type, InputEvent::Type::MousePress); // X10: right button at cell (5, 6)
    EXPECT_EQ(e[4].button, 1);
    EXPECT_EQ(e[4].x, 32);
    EXPECT_EQ(e[4].y, 40);
}

} // namespace
