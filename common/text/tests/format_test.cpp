/*
 * Checks that formatted text comes back whole: several arguments, an empty result and one of 5003
 * characters.
 */
#include "common/text/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, TextOfAnyLength) {
    EXPECT_EQ(text::format("%s: %u.%02u", "BINBOOK", 2u, 1u), "BINBOOK: 2.01");
    EXPECT_EQ(text::format("%s", ""), "");
    const std::string longName(5000, 'x');
    EXPECT_EQ(text::format("'%s'.", longName.c_str()), "'" + longName + "'.");
}

} // namespace
