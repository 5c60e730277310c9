/*
 * Checks the fixed-layout records byte by byte: number fields, NUL-padded text, packed DOS dates
 * and times, and loading from a buffer that may be too short.
 */
#include "common/cas/records.h"

#include <gtest/gtest.h>

namespace cas {
namespace {

TEST(Records, LittleEndianFieldsAreStoredLowByteFirst) {
    ControlFileHeader h{};
    // -261 is 0xFEFB, stored as FB FE.
    h.eventStatus = int16_t(-261);
    h.totalPages = 0x01020304u;
    auto bytes = recordBytes(h);
    EXPECT_EQ(bytes[2], 0xFB);
    EXPECT_EQ(bytes[3], 0xFE);
    // The field starts at the odd offset 0x7F, so the record must have no padding.
    EXPECT_EQ(bytes[0x7F], 0x04);
    EXPECT_EQ(bytes[0x82], 0x01);
    EXPECT_EQ(h.eventStatus.get(), -261);
}

TEST(Records, StringFieldsKeepRoomForTheNul) {
    UserRecord u{};
    // Filling with x first shows that setField clears the whole rest of the field.
    std::memset(u.password, 'x', sizeof u.password);
    setField(u.password, "a-password-longer-than-fifteen");
    EXPECT_EQ(fieldText(u.password), "a-password-long");
    EXPECT_EQ(u.password[15], '\0');
    setField(u.password, "ab");
    for (size_t i = 2; i < sizeof u.password; ++i) EXPECT_EQ(u.password[i], '\0') << i;

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fieldText(unterminated), "abcd");
}

TEST(Records, PackedDosDateAndTime) {
    struct Case {
        unsigned y, mo, d;
        uint16_t packed;
    };
    // The date is (year - 1980) << 9 | month << 5 | day. For 1999-12-31 that is 0x2600 + 0x180 +
    // 0x1F = 0x279F. The year 2088 sets the top bit, so the value must stay unsigned.
    for (Case c : {Case{1999, 12, 31, 0x279F}, Case{1980, 1, 1, 0x0021}, Case{2088, 12, 31, 0xD99F}}) {
        EXPECT_EQ(packDosDate(c.y, c.mo, c.d), c.packed);
        DosDate back = unpackDosDate(c.packed);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.mo);
        EXPECT_EQ(back.day, c.d);
    }
    EXPECT_EQ(packDosTime(23, 59, 0), 0xBF60);
    DosTime t = unpackDosTime(packDosTime(12, 34, 57));
    EXPECT_EQ(t.hour, 12u);
    EXPECT_EQ(t.minute, 34u);
    EXPECT_EQ(t.second, 56u); // two-second resolution
}

TEST(Records, LoadRecordRefusesAShortBuffer) {
    std::vector<uint8_t> bytes(sizeof(UserRecord) - 1, 0x41);
    UserRecord u;
    EXPECT_FALSE(loadRecord(bytes, u));
    EXPECT_EQ(u.userName[0], '\0');
    bytes.push_back(0);
    bytes[80] = 7;
    EXPECT_TRUE(loadRecord(bytes, u));
    // Bytes 80 and 81 are 0x07 and 0x41, low byte first.
    EXPECT_EQ(u.userNumber.get(), 0x4107);
}

} // namespace
} // namespace cas
