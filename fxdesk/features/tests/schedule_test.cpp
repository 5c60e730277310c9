// Schedule texts into packed DOS words, and the dial string with the start-up prefixes.
#include "fxdesk/features/schedule.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/cas/connection.h"
#include "common/ui/resource.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/send_job.h"
#include "fxdesk/features/viewer.h"
#include "host/dos/dos.h"

namespace {

using fxdesk::job;

class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(std::string(SUITE_BIN_DIR) + "/fxdesk"));
        ASSERT_TRUE(texts_.isOpen());
        // The job is a global shared by all tests, so each one starts from an empty job.
        job = fxdesk::SendJob{};
    }
    void TearDown() override { texts_.release(); }
    ui::ResourceFile texts_;
};

uint16_t today() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // The C library counts years from 1900 and months from 0, while the packed date wants the
    // calendar's own numbers.
    return cas::packDosDate(unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1),
                            unsigned(local.tm_mday));
}

TEST_F(Schedule, DatesAndTimesGiveTheirPackedWords) {
    struct Case {
        const char* date;
        const char* time;
        int dateResult, timeResult;
        uint16_t packedDate, packedTime;
    };
    const uint16_t now = today();
    // The two fields depend on each other: ASAP in both gives zero words, but ASAP beside 7:05
    // gives today's date. A date without a year gets 1980, and two-digit years fall in either
    // century: 91 is 1991 and 26 is 2026. DOS keeps seconds in steps of two, so 45 is stored as
    // 22. A stray letter, hour 24, minute 60 or an empty text makes the parse answer -1.
    const Case cases[] = {
        {"ASAP", "ASAP", 0, 0, 0, 0},
        {"asap", "7:05", 0, 0, now, cas::packDosTime(7, 5, 0)}, // a time today
        {"12/25", "ASAP", 0, 0, cas::packDosDate(1980, 12, 25), 0},
        {"25.12.91", "10:20:45", 0, 0, cas::packDosDate(1991, 12, 25), uint16_t(10 << 11 | 20 << 5 | 22)},
        {"12/25/91", "0:0", 0, 0, cas::packDosDate(1991, 12, 25), 0},
        {"12/25/1991", "23:59:59", 0, 0, cas::packDosDate(1991, 12, 25), cas::packDosTime(23, 59, 59)},
        {"12/30/26", "14:30", 0, 0, cas::packDosDate(2026, 12, 30), cas::packDosTime(14, 30, 0)}, // not 1980
        {"13/01/91", "7:5a", -1, -1, 0, 0},
        {"1991", "24:00", -1, -1, 0, 0},
        {"", "", -1, -1, 0, 0},
        {"12/32/91", "10:60", -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        job.dateText = c.date;
        job.timeText = c.time;
        // The time is parsed before the date, since the date's result can depend on whether a time
        // was given.
        EXPECT_EQ(fxdesk::ParseScheduleTime(), c.timeResult) << c.time;
        EXPECT_EQ(fxdesk::ParseScheduleDate(), c.dateResult) << c.date;
        if (c.dateResult == 0) {
            // Today's date read across midnight is the next day's.
            if (c.packedDate != now || job.eventDate != today()) {
                // Reached by every case except one that expects today and got today by a fresh
                // reading of the clock, so fixed dates are compared exactly.
                EXPECT_EQ(job.eventDate, c.packedDate) << c.date;
            }
        }
        if (c.timeResult == 0) {
            EXPECT_EQ(job.eventTime, c.packedTime) << c.time;
        }
    }
}

TEST_F(Schedule, TheNowWordMeansNowAYearAgoInBothFields) {
    job.dateText = "12/25/91";
    job.timeText = "now";
    // The field named here is the one rewritten: the fixed date gives way to the word found in the
    // time field, in capitals though it was typed in small letters.
    fxdesk::AlignNowWord(fxdesk::ScheduleField::Date);
    EXPECT_EQ(job.dateText, "NOW");
    const uint16_t before = today();
    ASSERT_EQ(fxdesk::ParseScheduleDate(), 0);
    // Across midnight the parse may have read either day.
    const cas::DosDate d = cas::unpackDosDate(job.eventDate);
    // The month decides which reading of the clock belongs to the parsed date. On the night from
    // December to January the two readings differ in year as well, and the wrong one would spoil
    // the comparison below.
    const cas::DosDate t = cas::unpackDosDate(cas::unpackDosDate(before).month == d.month ? before : today());
    // The day is not compared, because 29 February has no counterpart a year earlier.
    EXPECT_EQ(d.year + 1, t.year);
    EXPECT_EQ(d.month, t.month);
}

// Unlike the packed words, the record form keeps the second exactly, 45 and not 44, and stores the
// year as 1991 instead of an offset.
TEST_F(Schedule, RecordsTakeTheFullYearAndTheSecond) {
    cas::DateRecord date{};
    cas::TimeRecord time{};
    ASSERT_EQ(fxdesk::ParseScheduleDate("25.12.91", date), 0);
    EXPECT_EQ(date.year.get(), 1991);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 25);
    ASSERT_EQ(fxdesk::ParseScheduleTime("10:20:45", time), 0);
    EXPECT_EQ(time.second, 45);
    EXPECT_EQ(fxdesk::ParseScheduleDate("ASAP", date), -1); // no words here
}

TEST(DialString, PrefixesAndTheBillingTextAreComposed) {
    struct Case {
        bool noPause, noUser;
        const char* dialled;
    };
    // The first string reads as billing prefix "9", a comma, the billing text, a comma, phone
    // prefix "0", the number, two commas and the part of the billing text behind the slash.
    // `noPause` drops the two commas, and `noUser` appends the whole billing text instead of only
    // "77".
    const Case cases[] = {
        {false, false, "9,AB/77,0555,,77"},
        {true, false, "9,AB/77,055577"},
        {false, true, "9,AB/77,0555,,AB/77"},
    };
    fxdesk::Session& s = fxdesk::session;
    s.billingPrefix = "9", s.hasBillingPrefix = 1;
    s.phonePrefix = "0", s.hasPhonePrefix = 1;
    s.appendBilling = 1;
    for (const Case& c : cases) {
        s.noPause = c.noPause, s.noUser = c.noUser;
        std::string out;
        EXPECT_TRUE(fxdesk::ComposeDialString(out, "555", "AB/77"));
        EXPECT_EQ(out, c.dialled);
    }
    std::string out;
    // The flags of the last case still apply: 9 characters before the number, 40 digits, two
    // commas and "AB/77" make 56.
    EXPECT_FALSE(fxdesk::ComposeDialString(out, std::string(40, '5'), "AB/77")); // past 46 characters
    // A fresh session has no prefixes and appends no billing text, so the number must come out
    // untouched.
    s = fxdesk::Session{};
    EXPECT_TRUE(fxdesk::ComposeDialString(out, "555-0101", "AB"));
    EXPECT_EQ(out, "555-0101");
}

} // namespace

namespace {

// The texts the viewer is started with: the event form has its leading space, the print form
// the printer type and print file before the page file.
TEST(ViewerCommandLine, EventAndPrintFormsAreSpeltAsTheViewerReadsThem) {
    // The expected texts end in 203, which is 0xCB in decimal, so the connection's number is
    // confirmed first.
    ASSERT_EQ(cas::processConnection().multiplex(), 0xCB);
    EXPECT_EQ(fxdesk::EventFileArgument(12, 2), " -b 12_2_203");
    // The configuration is global and is put back at the end for the tests that follow.
    const fxdesk::FxdeskConfig saved = fxdesk::session.config;
    fxdesk::session.config.printerType = 3;
    cas::setField(fxdesk::session.config.printerDevice, "PRN");
    EXPECT_EQ(fxdesk::PrintArgument() + " " + "C:\\FAX\\PAGES.DCX", "-l3 -fPRN C:\\FAX\\PAGES.DCX");
    // No space is added here, because the event argument brings its own; the plain path above
    // needs one.
    EXPECT_EQ(fxdesk::PrintArgument() + fxdesk::EventFileArgument(7, 1), "-l3 -fPRN -b 7_1_203");
    fxdesk::session.config = saved;
}

TEST(ViewerCommandLine, PcxAndDcxAreFaxFilesAndAnythingElseIsText) {
    const uint8_t pcx[] = {0x0A, 5, 1, 1}, dcx[] = {0xB1, 0x68, 0xDE, 0x3A}, text[] = {'D', 'e', 'a', 'r'};
    // One byte is enough to recognise PCX, whereas DCX needs all four; with a count of 0 no byte
    // may be looked at.
    EXPECT_TRUE(fxdesk::IsFaxFile(pcx, 1));
    EXPECT_TRUE(fxdesk::IsFaxFile(dcx, 4));
    EXPECT_FALSE(fxdesk::IsFaxFile(dcx, 3)); // a file cut short is text
    EXPECT_FALSE(fxdesk::IsFaxFile(text, 4));
    EXPECT_FALSE(fxdesk::IsFaxFile(text, 0));
}

} // namespace
