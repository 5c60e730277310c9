#include "common/text/visible.h"

#include <gtest/gtest.h>

TEST(VisibleControls, ControlsAreSpeltOutAndTheRestKept) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Ann Smith", "Ann Smith"},
        {"\x1b]2;owned\x07", "\\x1b]2;owned\\x07"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"csi \xc2\x9b" "31m", "csi \\xc2\\x9b31m"},
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"}, // é and a no-break space are text
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::visibleControls(c.in), c.out) << c.in;
    // In code page 437 those two bytes are box and letter glyphs.
    EXPECT_EQ(text::visibleControls("\xc2\x9b\x1b", text::Encoding::CodePage437), "\xc2\x9b\\x1b");
}
