// The start-up options: a table of command lines against what they ask for.
#include "fxdesk/core/startup.h"

#include <gtest/gtest.h>

namespace {

using fxdesk::ParseOptions;
using fxdesk::StartOptions;

// The program name goes in front as argument 0, so sendIndex counts the first real argument as 1
// and 0 can mean that nothing is to be sent.
StartOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "fxdesk");
    return ParseOptions(args);
}

TEST(Options, CommandLinesGiveTheirSettings) {
    struct Case {
        std::vector<std::string> args;
        int colourSet, multiplex, sendIndex;
    };
    // Options after the first file are still read: "file.pcx", "/mono" gives index 1 and the
    // monochrome set. Of two colour options the later wins. 456 is 256 + 200, so its low 8 bits
    // are 200.
    const Case cases[] = {
        {{}, -1, -1, 0},
        {{"/mpx=200"}, -1, 200, 0},
        {{"/MPX:456"}, -1, 456 & 0xFF, 0}, // any character after /mpx, low 8 bits
        {{"/mpx"}, -1, 0, 0},
        {{"/BW"}, fxdesk::kBlackAndWhiteSet, -1, 0},
        {{"/bwx"}, -1, -1, 1}, // no option: the send starts here
        {{"file.pcx", "/mono"}, fxdesk::kMonochromeSet, -1, 1},
        {{"/color", "a.txt", "b.txt"}, fxdesk::kColourSet, -1, 2},
        {{"/pb", "0", "10", "x.pcx"}, -1, -1, 4}, // /pb takes three places
        {{"/mono", "/bw"}, fxdesk::kBlackAndWhiteSet, -1, 0},
    };
    for (const Case& c : cases) {
        const StartOptions o = parse(c.args);
        const std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(o.colourSet, c.colourSet) << line;
        EXPECT_EQ(o.multiplex, c.multiplex) << line;
        EXPECT_EQ(o.sendIndex, c.sendIndex) << line;
    }
}

TEST(Options, PrefixesFlagsAndTheConfigurationName) {
    // Prefixes are cut, not refused: 123456 keeps its first 4 characters, 9,0123456 its first 7,
    // the comma counted. "/nouserX" still counts as /nouser, although "/bwx" above is no option.
    const StartOptions o = parse(
        {"/pre_bill=123456", "/PRE_PHONE=9,0123456", "/app_bill", "/nopause", "/nouserX", "/Kother.cfg"});
    EXPECT_EQ(o.billingPrefix, "1234");
    EXPECT_TRUE(o.billingPrefixSet);
    EXPECT_EQ(o.phonePrefix, "9,01234");
    EXPECT_TRUE(o.phonePrefixSet);
    EXPECT_TRUE(o.appendBilling && o.noPause && o.noUser);
    EXPECT_EQ(o.configName, "other.cfg");
    EXPECT_FALSE(o.configNameTooLong);
    EXPECT_EQ(o.sendIndex, 0);

    // 79 characters is the longest name taken; one more raises the flag.
    EXPECT_TRUE(parse({"/K" + std::string(80, 'a')}).configNameTooLong);
    EXPECT_FALSE(parse({"/K" + std::string(79, 'a')}).configNameTooLong);
}

TEST(Options, ThePhonebookTestModeNeedsANonzeroFirstNumber) {
    struct Case {
        std::vector<std::string> args;
        bool testMode;
        long first, count;
    };
    // "x" reads as 0, which leaves the test mode off, yet the count of 10 is still stored.
    const Case cases[] = {
        {{"/pb", "0", "10"}, false, 0, 10},
        {{"/pb", "5", "10"}, true, 5, 10},
        {{"/PB", "x", "10"}, false, 0, 10},
        {{"/pb", "7"}, true, 7, 0},
        {{"/pb"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const StartOptions o = parse(c.args);
        EXPECT_EQ(o.phonebookTest, c.testMode) << c.args.size();
        EXPECT_EQ(o.testFirst, c.first);
        EXPECT_EQ(o.testCount, c.count);
    }
}

TEST(Options, UsageStopsTheReading) {
    // The /bw behind /? must leave no trace, so the colour set stays at -1.
    const StartOptions o = parse({"/?", "/bw"});
    EXPECT_TRUE(o.usage);
    EXPECT_EQ(o.colourSet, -1);
}

} // namespace
