// The calling layer against a real casd: per call, the registers the program sends and what the
// manager answers, as the DOS programs make the calls (the process transport, DOS file names).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/cas/manager_calls.h"
#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "host/dos/dos.h"
#include "manager/core/errors.h"
#include "tests/support/casd_fixture.h"

namespace cas {
namespace {

namespace err = manager;

// Runs the calling layer against a live casd and checks both sides of each exchange: the registers
// sent and the results that come back. The recording transport sits between the connection and the
// process transport and logs each call; expectSent and answered look at the newest log entry, so
// they must follow their call before another one is made. Each test builds its own daemon, files
// and connection. Within a test the steps build on one another, as handles, user numbers and
// sessions from earlier calls feed the later ones.
struct Exchange {
    Registers sent, answered;
    size_t bufferSize = 0, descriptors = 0;
};

// Passes every call on to the process transport and keeps what went and what came back.
class Recording : public Transport {
public:
    void call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
              int* received) override {
        // The registers are copied before the call because the transport writes the answer over
        // them. Of the buffer and descriptors only the sizes are kept.
        Exchange e{regs, {}, buffer.size(), descriptors.size()};
        real_.call(regs, buffer, descriptors, received);
        e.answered = regs;
        // Logged after the real call returns, so an entry always has both its sent and its
        // answered registers.
        log.push_back(e);
    }
    std::vector<Exchange> log;

private:
    ProcessTransport real_;
};

// The member order matters: the connection is built last, with the daemon's multiplex number, and
// destroyed first. The recording pointer refers to the transport that the connection owns.
class Contract : public testing::Test {
protected:
    explicit Contract(testsupport::Casd::Options options = {})
        : casd_(std::move(options)),
          via_(makeRecording(recording_), std::make_unique<DosFileNaming>(), casd_.multiplex()) {}
    static std::unique_ptr<Transport> makeRecording(Recording*& keep) {
        auto r = std::make_unique<Recording>();
        keep = r.get();
        return r;
    }
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no call is tried
        // without a running daemon.
        ASSERT_TRUE(casd_.running()) << casd_.error();
        casd_.useInThisProcess();
    }
    // Runs before the fixture's members are destroyed, so the connections are dropped while the
    // daemon object still exists.
    void TearDown() override { disconnectAll(); }

    // The registers of the last call, as sent: AH, AL and the given entry registers.
    void expectSent(uint8_t al, Registers entry, size_t bufferSize = 0, size_t descriptors = 0) {
        // Protects the access to the last entry, but leaves only this helper; the test that called
        // it goes on.
        ASSERT_FALSE(recording_->log.empty());
        const Exchange& e = recording_->log.back();
        // AX is built from the daemon's number and AL, so with CBh a call 0Eh must show CB0Eh. The
        // ax in the entry registers passed in is ignored.
        EXPECT_EQ(e.sent.ax, uint16_t(casd_.multiplex() << 8 | al)) << std::hex << int(al);
        EXPECT_EQ(e.sent.bx, entry.bx) << std::hex << int(al);
        EXPECT_EQ(e.sent.cx, entry.cx) << std::hex << int(al);
        EXPECT_EQ(e.sent.dx, entry.dx) << std::hex << int(al);
        EXPECT_EQ(e.bufferSize, bufferSize) << std::hex << int(al);
        EXPECT_EQ(e.descriptors, descriptors) << std::hex << int(al);
    }
    // The reference points into the log, so it must be used before the next call, which may move
    // the entries.
    const Registers& answered() const { return recording_->log.back().answered; }

    std::string dosPath(const std::string& name) const { return dos::dosPathOf(dir_.file(name)); }

    // A send job of one text document, scheduled far ahead so that it waits in the queue.
    std::string controlFile(const std::string& name) {
        dir_.write("letter.txt", "Dear Bob,\r\nthe fax works.\r\n");
        ControlFile job;
        ControlFileHeader& h = job.header;
        h.eventType = kEventSend;
        h.transferType = kTransferStandard;
        // One record is added below; the two must agree, or the file would not read back as a
        // complete control file.
        h.fileCount = 1;
        h.eventDate = packDosDate(2099, 1, 1);
        setField(h.phoneNumber, "555-0102");
        setField(h.destinationName, "Bob");
        setField(h.senderName, "Alice");
        job.setCoverText("");
        job.records.resize(1);
        job.records[0].fileType = kFileAscii;
        setField(job.records[0].path, dosPath("letter.txt"));
        const std::vector<uint8_t> bytes = writeControlFile(job);
        dir_.write(name, std::string(bytes.begin(), bytes.end()));
        return dosPath(name);
    }

    testsupport::Casd casd_;
    testsupport::TempDir dir_;
    Recording* recording_;
    ManagerConnection via_;
};

TEST_F(Contract, InstallCheckAndExternalData) {
    uint16_t answer = kStartupRequest;
    EXPECT_TRUE(CasInstallCheck(answer, via_));
    // The two identifying words travel in BX and CX and the query in DX, while the variable passed
    // in already holds the acknowledgement from AX.
    expectSent(0x00, {0, kIdentWord1, kIdentWord2, kStartupRequest});
    EXPECT_EQ(answer, kStartupAck);
    EXPECT_EQ(answered().bx, 0x0103);
    // This shorter check sends AL = 0 with the other registers zero, without the identifying
    // words.
    EXPECT_TRUE(CasManagerInstalled(via_));
    expectSent(0x00, {});

    ExternalDataBlock block{};
    ASSERT_EQ(CasGetExternalData(block, via_), 0);
    expectSent(0x0E, {}, 256);
    // The manager names its CAS directory on the host; the program sees it through its drives.
    EXPECT_EQ(fieldText(block.casDirectory), dos::dosPathOf(casd_.spool() + "/cas"));
}

TEST_F(Contract, TheManagersClockIsReadAndSetThroughTheClockHandle) {
    DateRecord date{};
    date.year = 2031;
    date.month = 7;
    date.day = 31;
    ASSERT_EQ(CasSetTaskDate(kClockHandle, date, via_), 0);
    // The clock is addressed like an event, by the handle 7FFFh. The year goes in CX, and DX packs
    // month and day: 7 and 31 give 071Fh.
    expectSent(0x0B, {0, 0x7FFF, 2031, 0x071F});
    // The members are in the order minute, hour, hundredths, second, so this is 14:30:45. It is
    // sent as 0E1Eh in CX and 2D00h in DX.
    TimeRecord time{30, 14, 0, 45};
    ASSERT_EQ(CasSetTaskTime(kClockHandle, time, via_), 0);
    expectSent(0x0D, {0, 0x7FFF, 0x0E1E, 0x2D00});

    DateRecord read{};
    ASSERT_EQ(CasGetEventDate(kClockHandle, kQueueSend, read, via_), 0);
    expectSent(0x0A, {0, 0x7FFF, 0, 0});
    EXPECT_EQ(read.year.get(), 2031);
    EXPECT_EQ(read.month, 7);
    EXPECT_EQ(read.day, 31);
    TimeRecord now{};
    ASSERT_EQ(CasGetEventTime(kClockHandle, kQueueSend, now, via_), 0);
    expectSent(0x0C, {0, 0x7FFF, 0, 0});
    EXPECT_EQ(now.hour, 14);
    EXPECT_EQ(now.minute, 30);

    // 30 February: each number is within its usual range, but the date does not exist, and the
    // manager has to refuse it.
    date.month = 2;
    date.day = 30;
    EXPECT_EQ(CasSetTaskDate(kClockHandle, date, via_), kDateRefused);
    // A failed read leaves the record alone.
    DateRecord kept = read;
    EXPECT_EQ(CasGetEventDate(999, kQueueLog, kept, via_), err::kErrNoSuchEvent);
    expectSent(0x0A, {0, 999, 0, kQueueLog});
    EXPECT_EQ(kept.year.get(), 2031);
}

TEST_F(Contract, ASendJobThroughTheQueue) {
    // Taken before the submission, only to show afterwards that the queued job changed the answer.
    const int16_t before = CasQueueStatus(kQueueSend, via_);
    expectSent(0x11, {0, 0, 0, kQueueSend});
    ASSERT_GE(before, 0);

    int16_t handle = 0;
    // The argument writes the letter and the control file first, so both exist when the layer
    // opens them.
    ASSERT_GT(CasSubmitTask(controlFile("job.ctl"), handle, via_), 0);
    // The buffer names the control file by its host path; its document travels with it.
    expectSent(0x01, {}, dir_.file("job.ctl").size() + 1, 2);
    // For a submission AX is the result and the new handle at once, so both must be the same
    // number.
    EXPECT_EQ(handle, int16_t(answered().ax));
    EXPECT_NE(CasQueueStatus(kQueueSend, via_), before);

    ControlFileHeader h{};
    int16_t found = 0;
    uint8_t flags = 0xEE;
    // The search value 1 goes in the high byte of CX and the queue in the low one, which gives
    // 0100h for the send queue.
    ASSERT_EQ(CasFindEvent(found, kQueueSend, 1, h, flags, via_), 0);
    expectSent(0xA0, {0, 0, 0x0100, 0}, 383);
    EXPECT_EQ(found, handle);
    EXPECT_EQ(fieldText(h.destinationName), "Bob");
    EXPECT_EQ(h.fileCount.get(), 1);
    // The job is the only event in the queue, so the step finds nothing more. This call stores its
    // outputs on failure too, so the handle from the submission is used from here on, not found.
    EXPECT_EQ(CasStepEvent(kQueueSend, h, found, flags, via_), kNoFurtherEvent);
    expectSent(0xA1, {0, 0, kQueueSend, 0}, 383);

    int16_t event = handle;
    ASSERT_EQ(CasReadEvent(event, h, flags, via_), 0);
    expectSent(0xA2, {0, uint16_t(handle), 0, 0}, 383);
    EXPECT_EQ(event, handle);
    EXPECT_EQ(fieldText(h.phoneNumber), "555-0102");

    // The starting value is part of the request: -1 goes out in CX as FFFFh, and the same variable
    // receives the answer.
    int16_t query = -1;
    ASSERT_EQ(CasEventQuery(handle, query, via_), 0);
    expectSent(0xB8, {0, uint16_t(handle), 0xFFFF, 0});
    EXPECT_EQ(query, 3); // may be forwarded and rescheduled

    int16_t dosHandle = -1;
    // File 1 is the job's first document. The call goes out with FFh in the low byte of DX.
    ASSERT_EQ(CasOpenFile(handle, 1, dosHandle, via_), 0);
    expectSent(0x07, {0, uint16_t(handle), 1, 0x00FF});
    char text[10] = {};
    size_t got = 0;
    EXPECT_EQ(dos::read(dosHandle, text, 9, got), dos::kOk);
    EXPECT_EQ(std::string(text, got), "Dear Bob,");
    dos::close(dosHandle);
    // File 0 is the control file as the manager keeps it, in the same layout.
    ASSERT_EQ(CasOpenFile(handle, 0, dosHandle, via_), 0);
    std::vector<uint8_t> stored(4096);
    ASSERT_EQ(dos::read(dosHandle, stored.data(), stored.size(), got), dos::kOk);
    // Cut to the bytes actually read, because the parser judges the file by its length and the
    // unused rest of the 4096 bytes is no part of it.
    stored.resize(got);
    dos::close(dosHandle);
    ControlFile kept;
    ASSERT_EQ(readControlFile(stored, kept), ControlFileFault::None);
    EXPECT_EQ(fieldText(kept.header.destinationName), "Bob");
    ASSERT_EQ(kept.records.size(), 1u);
    EXPECT_EQ(kept.records[0].fileType, kFileAscii);
    // The job has a single document, so number 7 is refused, and the variable is set to -1 so that
    // it no longer holds the number of the closed handle.
    EXPECT_EQ(CasOpenFile(handle, 7, dosHandle, via_), err::kErrNoSuchFile);
    EXPECT_EQ(dosHandle, -1);

    // The new time goes in CX and the new date in DX, both packed as DOS words. The date is read
    // back from the event header further down.
    EXPECT_EQ(CasRescheduleEvent(handle, packDosTime(8, 30, 0), packDosDate(2098, 5, 6), via_), 0);
    expectSent(0xB6, {0, uint16_t(handle), packDosTime(8, 30, 0), packDosDate(2098, 5, 6)});
    EXPECT_EQ(CasEventControl(handle, 0, via_), 0); // held
    expectSent(0xB2, {0, uint16_t(handle), 0, 0});
    ASSERT_EQ(CasReadEvent(event, h, flags, via_), 0);
    EXPECT_EQ(h.eventDate.get(), packDosDate(2098, 5, 6));
    EXPECT_EQ(h.eventStatus.get(), 4);

    // A further destination of the same documents, from a control file without records.
    ControlFile again;
    again.header.eventType = kEventSend;
    setField(again.header.phoneNumber, "555-0199");
    again.setCoverText("");
    const std::vector<uint8_t> againBytes = writeControlFile(again);
    dir_.write("again.ctl", std::string(againBytes.begin(), againBytes.end()));
    // Has to come before the event is deleted, since the new job takes its documents from it. Only
    // the control file is handed over, as one descriptor.
    const int16_t copy = CasSubmitFromEvent(handle, dosPath("again.ctl"), via_);
    expectSent(0xA3, {0, uint16_t(handle), 0, 0}, dir_.file("again.ctl").size() + 1, 1);
    EXPECT_GT(copy, handle);

    EXPECT_EQ(CasEventFileCommand(999, 1, via_), err::kErrNoSuchEvent);
    expectSent(0xA4, {0, 999, 1, 0});
    EXPECT_EQ(CasEventControl(handle, 1, via_), 0); // deleted
    // The variable is loaded again because the read takes its event from it; the failed read then
    // replaces it with -1.
    event = handle;
    EXPECT_EQ(CasReadEvent(event, h, flags, via_), err::kErrNoSuchEvent);
    EXPECT_EQ(event, -1);
}

TEST_F(Contract, ServerHeldFilesAndLocalFilesThatCannotBeOpened) {
    dir_.write("cover.pcx", "held on the server");
    // Call ECh covers several operations chosen by BX: 1 adds, 0 reads and 2 removes. Only adding
    // hands over a descriptor.
    ASSERT_EQ(CasAddServerFile(dosPath("cover.pcx"), "COVER.PCX", via_), 0);
    expectSent(0xEC, {0, 1, 0, 0}, sizeof(ServerFileRecord), 1);
    int16_t handle = -1;
    // The star marks a file held by the server, so the name is sent as written: ten characters and
    // the closing zero make the 11 bytes.
    ASSERT_EQ(CasOpenServerFile("*COVER.PCX", handle, via_), 0);
    expectSent(0xB7, {}, 11);
    char text[32] = {};
    size_t got = 0;
    EXPECT_EQ(dos::read(handle, text, sizeof text, got), dos::kOk);
    EXPECT_EQ(std::string(text, got), "held on the server");
    dos::close(handle);

    ServerFileRecord file{};
    uint16_t next = 0;
    ASSERT_EQ(CasReadServerFile(0, file, next, via_), 0);
    expectSent(0xEC, {0, 0, 0, 0}, sizeof(ServerFileRecord));
    EXPECT_EQ(fieldText(file.name), "COVER.PCX");
    EXPECT_EQ(file.size.get(), 18u);
    // FFFFh says that no further file follows, as only one was added.
    EXPECT_EQ(next, 0xFFFF);
    ASSERT_EQ(CasRemoveServerFile("COVER.PCX", via_), 0);
    expectSent(0xEC, {0, 2, 0, 0}, sizeof(ServerFileRecord));
    EXPECT_EQ(CasOpenServerFile("*COVER.PCX", handle, via_), err::kErrNoSuchFile);

    // Nothing reaches the manager when a file cannot be opened; the connection names it.
    const size_t calls = recording_->log.size();
    EXPECT_EQ(CasAddServerFile(dosPath("none.pcx"), "NONE.PCX", via_), -int16_t(dos::kFileNotFound));
    EXPECT_EQ(via_.unopenedFile(), dosPath("none.pcx"));
    EXPECT_EQ(recording_->log.size(), calls);
}

TEST_F(Contract, UsersAndTheServer) {
    uint16_t self = 0, rights = 0;
    ASSERT_EQ(CasLoginInfo(self, rights, via_), 0);
    expectSent(0xB0, {});
    EXPECT_NE(rights & kRightAdministrator, 0);

    ServerInfoRecord info;
    std::fill(recordBytes(info).begin(), recordBytes(info).end(), 0x55); // cleared by the layer
    ASSERT_EQ(CasServerInfo(info, via_), 0);
    expectSent(0xA5, {}, 66);
    EXPECT_EQ(info.boardCount, 2);
    UserRecord templateUser{};
    uint16_t neighbour = 0;
    // The record gives the number just before the template user, so one is added to reach it.
    ASSERT_EQ(CasReadUser(int16_t(info.templateUserBefore.get() + 1), 0, templateUser, neighbour, via_), 0);
    expectSent(0xAD, {0, uint16_t(info.templateUserBefore.get() + 1), 0, 0}, 192);

    UserRecord user = templateUser;
    setField(user.userName, "carol");
    setField(user.displayName, "Carol C.");
    // Zero goes in as the number of a new user. The manager's choice comes back in the same record
    // and is read from there afterwards.
    user.userNumber = 0;
    ASSERT_EQ(CasWriteUser(user, via_), 0);
    expectSent(0xAB, {}, 192);
    const uint16_t carol = user.userNumber.get();
    EXPECT_GT(carol, 0);

    UserRecord search{};
    // Given in capitals although the user was stored as carol, which shows that the search ignores
    // case.
    setField(search.userName, "CAROL");
    uint16_t cx = 0;
    ASSERT_EQ(CasFindUser(0xFF00, search, cx, via_), 0);
    expectSent(0xAC, {0, 0, 0xFF00, 0}, 192);
    EXPECT_EQ(search.userNumber.get(), carol);
    EXPECT_EQ(fieldText(search.displayName), "Carol C.");

    uint16_t next = 0, flags = 0;
    UserRecord any{};
    ASSERT_EQ(CasReadAnyUser(carol, any, next, flags, via_), 0);
    expectSent(0xE2, {0, carol, 0, 0}, 192);
    EXPECT_EQ(fieldText(any.userName), "carol");
    // The same number must still be readable afterwards, as disabling sets a flag and does not
    // remove the user. The check masks that one bit, so other flags don't matter.
    ASSERT_EQ(CasUserCommand(carol, via_), 0); // disabled
    expectSent(0xAF, {0, carol, 0, 0});
    ASSERT_EQ(CasReadAnyUser(carol, any, next, flags, via_), 0);
    EXPECT_EQ(flags & kUserFlagDisabled, kUserFlagDisabled);
    ASSERT_EQ(CasEnableUser(carol, via_), 0);
    expectSent(0xE3, {0, carol, 0, 0});
    ASSERT_EQ(CasDeleteUser(carol, via_), 0);
    expectSent(0xAE, {0, carol, 0, 0});
    // The search record still holds the user found earlier, so only the deletion explains why the
    // same search now fails.
    EXPECT_EQ(CasFindUser(0xFF00, search, cx, via_), kNoSuchUser);

    DestinationCheckRecord destination{};
    setField(destination.faxNumber, "555-0102");
    EXPECT_EQ(CasCheckDestination(destination, via_), 0);
    expectSent(0xB1, {}, 120);
    // Text that is no telephone number must be refused, while the number tried before is accepted
    // in the same record.
    setField(destination.faxNumber, "call me");
    EXPECT_LT(CasCheckDestination(destination, via_), 0);
}

TEST_F(Contract, BoardsSettingsAndCodeLists) {
    BoardStatusRecord boards[2];
    // Starts at FFFFh while the expected CX is 0, the pair index, which shows that this variable
    // receives an answer and is not sent.
    uint16_t cx = 0xFFFF;
    ASSERT_EQ(CasBoardStatus(0, boards, cx, via_), 0);
    expectSent(0xA6, {0, 0, 0, 0}, 428);
    EXPECT_EQ(boards[0].configuration, 'B');
    EXPECT_EQ(boards[1].state, 'I');
    // Boards are numbered from 1 but the records from 0, so the change to board 2 shows up in
    // boards[1]. Its mode goes in the high byte of CX.
    ASSERT_EQ(CasSetBoardMode(2, 1, via_), 0);
    expectSent(0xA9, {0, 1, 0x0102, 0});
    ASSERT_EQ(CasBoardStatus(0, boards, cx, via_), 0);
    EXPECT_EQ(boards[1].configuration, 'S');
    BoardInfoRecord board{};
    ASSERT_EQ(CasBoardInfo(2, board, via_), 0);
    expectSent(0xEA, {0, 0, 2, 0}, sizeof board);
    EXPECT_EQ(fieldText(board.station), "555-0102");
    EXPECT_EQ(board.mode, 1);
    EXPECT_EQ(CasSetBoardMode(9, 1, via_), err::kErrNoSuchBoard);

    ASSERT_EQ(CasSetSetting(5, 7, via_), 0);
    expectSent(0xA8, {0, 0, 5, 7});
    uint16_t value = 0;
    ASSERT_EQ(CasGetSetting(5, value, via_), 0);
    expectSent(0xA7, {0, 0, 5, 0});
    EXPECT_EQ(value, 7);
    // Selector 99 is refused with an error of the manager, while selector 5 gave back the value
    // just written.
    EXPECT_EQ(CasGetSetting(99, value, via_), err::kErrBadValue);

    CodeListRecord codes{};
    codes.codes[0] = 3;
    codes.numbers[0] = 10;
    // The first argument goes in BX and picks the direction: 1 writes the list and 0 reads it. The
    // read uses a fresh record, so the values can only come from the manager.
    ASSERT_EQ(CasCodeList(1, codes, via_), 0);
    expectSent(0xAA, {0, 1, 0, 0}, 64);
    CodeListRecord read{};
    ASSERT_EQ(CasCodeList(0, read, via_), 0);
    expectSent(0xAA, {0, 0, 0, 0}, 64);
    EXPECT_EQ(read.codes[0], 3);
    EXPECT_EQ(read.codes[1], 0);
    EXPECT_EQ(read.numbers[0], 10);
}

TEST_F(Contract, PhonebookSessionEntriesAndGroups) {
    const uint8_t fields[] = {kTagName, kTagId, kTagType};
    ItemWriter open;
    open.tagList(kTagFieldList, fields);
    uint16_t session = 0;
    std::string server;
    ASSERT_EQ(CasPhonebookOpen(open.data(), session, server, via_), 0);
    expectSent(0x90, {}, kPhonebookBuffer);
    EXPECT_FALSE(server.empty());

    // Builds one store request with type, shared visibility and name, and returns the call's
    // result, so that the test can compare success and refusal. The entry number arrives through
    // id.
    auto store = [&](const std::string& name, uint16_t type, uint16_t& id) {
        ItemWriter w;
        w.begin(kTagStore)
            .word(kTagType, type)
            .word(kTagVisibility, kVisibilityShared)
            .string(kTagName, name)
            .end();
        return CasPhonebookStore(session, w.data(), id, via_);
    };
    uint16_t ann = 0, bob = 0, team = 0, again = 0;
    ASSERT_EQ(store("Ann", kEntryPerson, ann), 0);
    expectSent(0x95, {0, session, 0, 0}, kPhonebookBuffer);
    EXPECT_EQ(ann, answered().bx);
    ASSERT_EQ(store("Bob", kEntryPerson, bob), 0);
    ASSERT_EQ(store("Team", kEntryGroup, team), 0);
    // Differs from the stored Ann only in case, so it counts as a duplicate and makes no new
    // entry.
    EXPECT_EQ(store("ann", kEntryPerson, again), kPbDuplicate);
    EXPECT_EQ(again, ann); // the entry that has the name

    ASSERT_EQ(CasGroupAddMember(team, bob, via_), 0);
    expectSent(0x97, {0, 0, team, bob});
    ASSERT_EQ(CasGroupAddMember(team, ann, via_), 0);
    // Ann is a person, not a group, so she can't take members.
    EXPECT_EQ(CasGroupAddMember(ann, bob, via_), kPbAddToNonGroup);
    std::vector<uint16_t> members;
    ASSERT_EQ(CasGroupMembers(team, 0, members, via_), 0);
    expectSent(0x99, {0, 0, team, 0}, kPhonebookBuffer);
    // The members come back in the order they were added, Bob before Ann, and not by name.
    EXPECT_EQ(members, (std::vector<uint16_t>{bob, ann}));
    ASSERT_EQ(CasGroupRemoveMember(team, bob, via_), 0);
    expectSent(0x98, {0, 0, team, bob});
    // Repeating the removal shows that the first one took effect, and that removing someone who is
    // not a member is an error.
    EXPECT_EQ(CasGroupRemoveMember(team, bob, via_), kPbNotInGroup);

    PhonebookBuffer buffer{};
    ItemWriter key;
    key.begin(kTagSearchKey).string(kTagName, "bob").end();
    // The buffer serves as request and reply: the search key goes in at the start, and the entry
    // that was found replaces it.
    std::copy(key.data().begin(), key.data().end(), buffer.begin());
    ASSERT_EQ(CasPhonebookSearch(session, buffer, via_), 0);
    expectSent(0x93, {0, session, 0, 0}, kPhonebookBuffer);
    ItemReader reply(buffer);
    Item entry;
    ASSERT_TRUE(reply.next(entry));
    EXPECT_EQ(entry.tag, kTagStore);
    ASSERT_EQ(CasPhonebookReadNext(session, 0, buffer, via_), 0); // Team follows Bob
    expectSent(0x94, {0, session, 0, 0}, kPhonebookBuffer);
    // The entries are read by name and Team is the last of the three, so nothing follows.
    EXPECT_EQ(CasPhonebookReadNext(session, 0, buffer, via_), kPbOutOfEntries);

    ASSERT_EQ(CasPhonebookDelete(session, bob, via_), 0);
    expectSent(0x96, {0, session, 0, bob});
    // The result is the number of entries cleared: Bob was deleted just before, which leaves Ann
    // and Team.
    EXPECT_EQ(CasClearPhonebook(via_), 2);
    expectSent(0xE4, {});
    ASSERT_EQ(CasPhonebookClose(session, via_), 0);
    expectSent(0x91, {0, session, 0, 0});
}

TEST_F(Contract, TheManagersOwnFunctions) {
    std::string lines;
    ASSERT_EQ(CasManagerStatus(lines, via_), 0);
    expectSent(kFnStatus, {}, kStatusBufferSize);
    // The line end is part of the text searched for, so a longer value that only begins with this
    // word does not match.
    EXPECT_NE(lines.find("clock=virtual\n"), std::string::npos);
    ASSERT_EQ(CasSwitchManager(false, via_), 0);
    expectSent(kFnSwitch, {0, 0, 0, 0});
    uint16_t answer = kStartupRequest;
    // Switched off, the manager still answers, but with a code of its own, and the check reports
    // it as not installed. It is switched on again for the calls that follow.
    EXPECT_FALSE(CasInstallCheck(answer, via_));
    EXPECT_EQ(answer, kSwitchedOff);
    ASSERT_EQ(CasSwitchManager(true, via_), 0);
    expectSent(kFnSwitch, {0, 1, 0, 0});

    dir_.write("poll.txt", "on demand\r\n");
    StationRecord station{};
    setField(station.number, "555-0300");
    setField(station.name, "Depot");
    const std::string polls[] = {dosPath("poll.txt")};
    ASSERT_EQ(CasAddStation(station, polls, via_), 0);
    // The buffer holds the station and one fixed-size name for each poll document, and the
    // document itself travels as a descriptor.
    expectSent(kFnNetworkAdd, {}, sizeof station + kStationFileName, 1);
    StationRecord read{};
    std::vector<std::string> names;
    uint16_t next = 0;
    ASSERT_EQ(CasReadStation(0, read, names, next, via_), 0);
    // Reading can't know how many documents there are, so it sends room for the largest number;
    // only the names in use come back in the list.
    expectSent(kFnNetworkRead, {}, sizeof station + kMaxPollDocuments * kStationFileName);
    EXPECT_EQ(fieldText(read.name), "Depot");
    EXPECT_EQ(names, (std::vector<std::string>{"poll.txt"}));
    EXPECT_EQ(next, 0xFFFF);
    ASSERT_EQ(CasRemoveStation("555-0300", via_), 0);
    expectSent(kFnNetworkRemove, {}, sizeof station);
    EXPECT_EQ(CasReadStation(0, read, names, next, via_), err::kErrNoSuchStation);

    dir_.write("incoming.txt", "a fax for you\r\n");
    IncomingRecord call{};
    setField(call.from, "555-0400");
    uint16_t board = 9;
    ASSERT_EQ(CasIncomingCall(call, dosPath("incoming.txt"), board, via_), 0);
    expectSent(kFnIncomingCall, {}, sizeof call, 1);
    EXPECT_EQ(board, 1);
    // The amount is split over two registers, the high word in CX: 10000h + 600 is sent as 1 and
    // 600.
    ASSERT_EQ(CasAdvanceClock(0x10000 + 600, via_), 0);
    expectSent(kFnAdvanceClock, {0, 0, 1, 600});
    ControlFileHeader h{};
    int16_t received = 0;
    uint8_t flags = 0;
    // The incoming call was placed before the clock was moved on, and is then found as an event in
    // the receive queue.
    ASSERT_EQ(CasFindEvent(received, kQueueReceive, 1, h, flags, via_), 0);
    EXPECT_EQ(fieldText(h.phoneNumber), "555-0400");

    // Has to stay last, because it ends the daemon that the other calls talk to.
    ASSERT_EQ(CasStopManager(via_), 0);
    expectSent(kFnStop, {});
}

class OtherMultiplex : public Contract {
protected:
    OtherMultiplex() : Contract(options()) {}
    // Static because it runs to supply the argument of the base constructor, when the object
    // itself does not exist yet.
    static testsupport::Casd::Options options() {
        testsupport::Casd::Options o;
        o.multiplex = 0xC0;
        return o;
    }
};

TEST_F(OtherMultiplex, EveryCallCarriesTheConnectionsNumber) {
    uint16_t answer = kWorkstationQuery;
    EXPECT_TRUE(CasInstallCheck(answer, via_));
    EXPECT_EQ(answer, kWorkstationAck);
    EXPECT_GE(CasQueueStatus(kQueueLog, via_), 0);
    uint16_t session = 0;
    std::string server;
    ItemWriter open;
    const uint8_t fields[] = {kTagName};
    open.tagList(kTagFieldList, fields);
    EXPECT_EQ(CasPhonebookOpen(open.data(), session, server, via_), 0);
    // Checks the whole log and not only the newest entry, so a wrapper that used the default
    // number instead of the connection's would be caught.
    for (const Exchange& e : recording_->log) EXPECT_EQ(e.sent.ah(), 0xC0);
    // No manager on CBh: the call comes back as it went.
    via_.setMultiplex(kDefaultMultiplex);
    // Set again because the first check left the acknowledgement in it. With nobody answering, it
    // ends up as the AX that was sent, CBh with AL = 0.
    answer = kWorkstationQuery;
    EXPECT_FALSE(CasInstallCheck(answer, via_));
    EXPECT_EQ(answer, 0xCB00);
}

} // namespace
} // namespace cas
