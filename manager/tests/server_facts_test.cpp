// External data, server information, boards, settings, code lists, the clock, the installation
// check's other answers, and what the functions the manager does not offer answer.
#include "manager/tests/e2e.h"

#include <climits>
#include <cstdlib>

namespace {

using e2e::ManagerTest;
namespace err = manager;

// Three boards, an odd number, so that the last pair of board status records is only half filled.
class ThreeBoards : public ManagerTest {
protected:
    ThreeBoards() : ManagerTest(options()) {}
    // Static because the constructor calls it for the base class's argument, before the base
    // exists.
    static testsupport::Casd::Options options() {
        testsupport::Casd::Options o;
        o.boards = 3;
        return o;
    }
};

TEST_F(ThreeBoards, ExternalDataBlockNamesTheCasDirectory) {
    // Filled with EEh rather than zeros, so that a field the manager left unwritten does not pass
    // for an empty one.
    std::vector<uint8_t> buffer(256, 0xEE);
    cas::Registers regs;
    ASSERT_EQ(admin().call(0x0E, regs, buffer), 0);
    cas::ExternalDataBlock block;
    cas::loadRecord(buffer, block);
    EXPECT_EQ(block.casMajor, 3);
    EXPECT_EQ(block.casMinor, 1);
    char spool[PATH_MAX];
    // The block holds the resolved path, so the spool directory is resolved as well before
    // comparing; a symbolic link on the way would make the two texts differ.
    ASSERT_TRUE(::realpath(casd_.spool().c_str(), spool));
    EXPECT_EQ(cas::fieldText(block.casDirectory), std::string(spool) + "/cas");
    EXPECT_EQ(cas::fieldText(block.logoFile), "LOGO.PCX");
    // Sender and station share one field: the station's text starts at byte 32 and runs to its
    // NUL.
    EXPECT_EQ(std::string(block.senderAndStation + 32), "555-0101");
    std::vector<uint8_t> small(100);
    EXPECT_EQ(admin().call(0x0E, regs, small), err::kErrMalformed);
}

TEST_F(ThreeBoards, ServerInformationCountsUptimeBoardsAndSettingFlags) {
    ASSERT_EQ(casd_.casctl({"clock", "advance", "90061"}).status, 0); // 1 day 1:01:01
    cas::ServerInfoRecord info{};
    ASSERT_EQ(admin().serverInfo(info), 0);
    // The uptime follows the virtual clock, which stands still between commands. That is why an
    // exact number of seconds can be expected here.
    EXPECT_EQ(info.upSeconds.get(), 90061u);
    EXPECT_EQ(info.boardCount, 3);
    cas::UserRecord templ{};
    uint16_t next = 0;
    // The record gives the number just before the template user's, so one is added to reach the
    // template itself.
    ASSERT_EQ(admin().readUser(uint16_t(info.templateUserBefore.get() + 1), 0, templ, next), 0);
    EXPECT_EQ(cas::fieldText(templ.userName), "(template)");

    // Each flag follows one setting.
    const struct {
        // A flag is not simply the setting's value: setting 1 gives 08h at value 2 but 02h at
        // value 1, and setting 5 at 7 gives 100h.
        uint16_t selector, value, flag;
    } flags[] = {
        {1, 2, 0x08}, {1, 1, 0x02}, {2, 1, 0x20}, {2, 2, 0x40}, {3, 1, 0x80}, {4, 1, 0x04}, {5, 7, 0x100},
    };
    // The flags are compared as one whole word, so every setting in the table is cleared first;
    // one left on would add its bit to each row.
    for (uint16_t s = 1; s <= 5; ++s) ASSERT_EQ(admin().setSetting(s, 0), 0);
    ASSERT_EQ(admin().serverInfo(info), 0);
    EXPECT_EQ(info.flags.get(), 0);
    for (const auto& f : flags) {
        ASSERT_EQ(admin().setSetting(f.selector, f.value), 0);
        ASSERT_EQ(admin().serverInfo(info), 0);
        EXPECT_EQ(info.flags.get(), f.flag) << f.selector << "=" << f.value;
        // Back to zero, so that the next row sees its own flag alone.
        ASSERT_EQ(admin().setSetting(f.selector, 0), 0);
    }
    std::vector<uint8_t> small(65);
    cas::Registers regs;
    EXPECT_EQ(admin().call(0xA5, regs, small), err::kErrMalformed);
}

TEST_F(ThreeBoards, BoardStatusComesInPairsAndFollowsTheMode) {
    cas::BoardStatusRecord boards[2];
    ASSERT_EQ(admin().boardStatus(0, boards), 0);
    EXPECT_EQ(boards[0].configuration, 'B');
    EXPECT_EQ(boards[0].state, 'I');
    EXPECT_EQ(boards[1].configuration, 'B');
    // The argument counts pairs, not boards: 0 gives the first two boards, 1 the third board and
    // an empty record. Pair 2 would start past the last board and is refused.
    ASSERT_EQ(admin().boardStatus(1, boards), 0);
    EXPECT_EQ(boards[0].configuration, 'B');
    EXPECT_EQ(boards[1].configuration, 0); // there is no fourth board
    EXPECT_EQ(admin().boardStatus(2, boards), err::kErrNoSuchBoard);

    // CX carries the mode in its high byte and the board, counted from 1, in its low byte: 0102h
    // puts board 2 into mode 1, which shows as 'S' in boards[1]. The order of rows matters. 0302h
    // brings the board back to 'B', and the refused calls after it must leave that letter alone.
    // They fail on board 4, board 0, mode 4 and a BX of 0.
    const struct {
        uint16_t cx, bx;
        int16_t result;
        char letter;
    } modes[] = {
        {0x0102, 1, 0, 'S'},
        {0x0202, 1, 0, 'R'},
        {0x0002, 1, 0, 'N'},
        {0x0302, 1, 0, 'B'},
        {0x0104, 1, err::kErrNoSuchBoard, 'B'},
        {0x0100, 1, err::kErrNoSuchBoard, 'B'},
        {0x0402, 1, err::kErrBadValue, 'B'},
        {0x0102, 0, err::kErrBadValue, 'B'},
    };
    for (const auto& m : modes) {
        cas::Registers regs{0, m.bx, m.cx, 0};
        EXPECT_EQ(admin().call(0xA9, regs), m.result) << std::hex << m.cx;
        // Read back after refused calls too, to show that an error changes nothing.
        ASSERT_EQ(admin().boardStatus(0, boards), 0);
        EXPECT_EQ(boards[1].configuration, m.letter) << std::hex << m.cx;
    }
}

TEST_F(ThreeBoards, SettingsAreCheckedAndKept) {
    uint16_t value = 0;
    ASSERT_EQ(admin().getSetting(0, value), 0);
    // The value a new manager starts with, read before the writes below change it.
    EXPECT_EQ(value, 3);
    const struct {
        uint16_t selector, value;
        int16_t result;
    } writes[] = {
        {0, 6, 0},
        {0, 7, err::kErrBadValue},
        {1, 3, 0},
        {1, 4, err::kErrBadValue},
        {3, 2, err::kErrBadValue},
        {5, 15, 0},
        {5, 100, err::kErrBadValue},
        {6, 365, 0},
        {7, 0, err::kErrBadValue},
    };
    // For settings 0, 1 and 5 a good value comes before a bad one, so a refused write has
    // something to spoil. Setting 5 must still be 15 after 100 was refused.
    for (const auto& w : writes) EXPECT_EQ(admin().setSetting(w.selector, w.value), w.result) << w.selector;
    ASSERT_EQ(admin().getSetting(5, value), 0);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(admin().getSetting(7, value), err::kErrBadValue);
    addUser("alice");
    auto alice = connect("alice");
    // An ordinary user reads back the value the administrator wrote.
    ASSERT_EQ(alice->getSetting(6, value), 0);
    EXPECT_EQ(value, 365);
}

TEST_F(ThreeBoards, CodeListsAreReadByAllAndWrittenByAdministrators) {
    cas::CodeListRecord codes{};
    ASSERT_EQ(admin().codeList(false, codes), 0);
    EXPECT_EQ(codes.codes[0], 1);
    EXPECT_EQ(codes.codes[1], 2);
    EXPECT_EQ(codes.numbers[0], 2);
    // codes[2] stays zero and ends the list, which is why the 7 behind it is dropped. Writing
    // replaces the whole record: only the first number is given, and the second reads back as
    // zero.
    cas::CodeListRecord mine{};
    mine.codes[0] = 92;
    mine.codes[1] = 50;
    mine.codes[3] = 7; // after the list's end: not kept
    mine.numbers[0] = 15;
    ASSERT_EQ(admin().codeList(true, mine), 0);
    ASSERT_EQ(admin().codeList(false, codes), 0);
    EXPECT_EQ(codes.codes[0], 92);
    EXPECT_EQ(codes.codes[1], 50);
    EXPECT_EQ(codes.codes[3], 0);
    EXPECT_EQ(codes.numbers[0], 15);
    EXPECT_EQ(codes.numbers[1], 0);
    // The record has the right size here; it is the 2 in BX that is refused.
    cas::Registers regs{0, 2, 0, 0};
    EXPECT_EQ(admin().call(0xAA, regs, cas::recordBytes(codes)), err::kErrBadValue);
}

TEST_F(ThreeBoards, ClockIsSetOnHandle7FFFAndRefusesImpossibleDates) {
    // BX 7FFFh addresses the clock instead of an event. The year comes back in CX, the month in
    // the high byte of DX and the day in the low byte, so 28 February is 021Ch. The three results
    // are filled in even when the call fails, so check the returned code first.
    auto date = [&](uint16_t& year, int& month, int& day) {
        cas::Registers regs{0, 0x7FFF, 0, 0};
        int16_t ax = admin().call(0x0A, regs);
        year = regs.cx;
        month = regs.dx >> 8;
        day = regs.dx & 0xFF;
        return ax;
    };
    auto setDate = [&](uint16_t year, int month, int day) {
        cas::Registers regs{0, 0x7FFF, year, uint16_t(month << 8 | day)};
        return admin().call(0x0B, regs);
    };
    // Hour and minute share CX, and the seconds go in the high byte of DX: 23:59:30 is 173Bh and
    // 1E00h.
    auto setTime = [&](int hour, int minute, int second) {
        cas::Registers regs{0, 0x7FFF, uint16_t(hour << 8 | minute), uint16_t(second << 8)};
        return admin().call(0x0D, regs);
    };
    ASSERT_EQ(setDate(2030, 2, 28), 0);
    // Half a minute before midnight on the last day of February, where a wrong carry into the next
    // day would change day and month at once.
    ASSERT_EQ(setTime(23, 59, 30), 0);
    uint16_t year = 0;
    int month = 0, day = 0;
    ASSERT_EQ(date(year, month, day), 0);
    EXPECT_EQ(year, 2030);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(day, 28);
    cas::Registers time{0, 0x7FFF, 0, 0};
    ASSERT_EQ(admin().call(0x0C, time), 0);
    EXPECT_EQ(time.cx, 23 << 8 | 59);
    EXPECT_EQ(time.dx >> 8, 30); // the virtual clock stands still

    // Days past the month's end, a 29 February outside a leap year, months 13 and 0, and the days
    // just outside the years 1980 to 2099. The leap day of 2032 is accepted afterwards, so it is
    // not 29 February as such that is refused.
    const struct {
        uint16_t year;
        int month, day;
    } refused[] = {{2030, 2, 30}, {2031, 2, 29}, {2030, 13, 1}, {2030, 0, 1}, {1979, 12, 31}, {2100, 1, 1}};
    for (const auto& r : refused) EXPECT_EQ(setDate(r.year, r.month, r.day), err::kErrBadDate) << r.year;
    EXPECT_EQ(setDate(2032, 2, 29), 0);
    EXPECT_EQ(setTime(24, 0, 0), err::kErrBadTime);
    EXPECT_EQ(setTime(12, 60, 0), err::kErrBadTime);

    // Another handle is an event, and there is none of that number.
    cas::Registers regs{0, 5, 0, 0};
    EXPECT_EQ(admin().call(0x0A, regs), err::kErrNoSuchEvent);
}

TEST_F(ThreeBoards, FunctionsNotOfferedAnswerWithAnErrorCode) {
    for (uint8_t al : {0x02, 0x03, 0x10, 0x92, 0xB3, 0xB4, 0xB5, 0xB9, 0xC0, 0xDF, 0xEF, 0xFF}) {
        // Buffer and registers start with known values, because a refused call must hand both back
        // as they came: BX still 1, the first byte still 55h.
        std::vector<uint8_t> buffer(512, 0x55);
        cas::Registers regs{0, 1, 2, 3};
        EXPECT_EQ(admin().call(al, regs, buffer), err::kErrUnknownFunction) << std::hex << int(al);
        EXPECT_EQ(regs.bx, 1);
        EXPECT_EQ(buffer[0], 0x55);
    }
}

TEST_F(ThreeBoards, SwitchedOffAnswersTheCheckAndRefusesTheRest) {
    ASSERT_EQ(casd_.casctl({"switch", "off"}).status, 0);
    cas::Registers out;
    // The installation check goes on answering and filling BX while the manager is off, so a
    // client can tell a switched-off manager from an absent one. Other calls get kErrSwitchedOff.
    EXPECT_EQ(admin().installCheck(cas::kStartupRequest, &out), cas::kSwitchedOff);
    EXPECT_EQ(out.bx, 0x0103);
    EXPECT_EQ(admin().installCheck(cas::kWorkstationQuery), cas::kSwitchedOff);
    cas::ServerInfoRecord info{};
    EXPECT_EQ(admin().serverInfo(info), err::kErrSwitchedOff);
    ASSERT_EQ(casd_.casctl({"switch", "on"}).status, 0);
    // Switching on again is enough: the same client goes on without a new connection.
    EXPECT_EQ(admin().installCheck(cas::kStartupRequest), cas::kStartupAck);
    EXPECT_EQ(admin().serverInfo(info), 0);
}

// Runs the manager in its standalone mode, where the network functions are not offered.
class Standalone : public ManagerTest {
protected:
    Standalone() : ManagerTest(options()) {}
    static testsupport::Casd::Options options() {
        testsupport::Casd::Options o;
        o.standalone = true;
        return o;
    }
};

TEST_F(Standalone, AnswersAsACasManagerThatIsNotTheNetworkOne) {
    // Both checks get the same plain answer, so a client looking for the network manager does not
    // see kStartupAck.
    EXPECT_EQ(admin().installCheck(cas::kWorkstationQuery), 0xCBFF);
    EXPECT_EQ(admin().installCheck(cas::kStartupRequest), 0xCBFF);
    cas::ServerInfoRecord info{};
    EXPECT_EQ(admin().serverInfo(info), err::kErrUnknownFunction);
    std::vector<uint8_t> block(256);
    cas::Registers regs;
    // The external data block is still served, unlike the server information above.
    EXPECT_EQ(admin().call(0x0E, regs, block), 0);
}

} // namespace
