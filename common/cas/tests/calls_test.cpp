// The calling layer against a fake manager put in place of the transport: what the layer itself
// decides (which answers count as installed, which outputs are stored when, which files are
// handed over, how descriptors come back), whatever the manager says.
#include "common/cas/calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/cas/control_file.h"
#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "host/dos/dos.h"

namespace cas {
namespace {

// What the fake manager saw and how it answers.
struct Fake : Transport {
    // Tests compare this with 0 to show that the layer refused a request by itself, before the
    // transport was reached.
    int calls = 0;
    Registers in;
    std::vector<uint8_t> buffer;
    std::vector<std::string> descriptorContents; // read from each descriptor received
    // Runs last in call(), with the live registers and buffer, so it can overwrite both. When it
    // is not set, the registers go back as they were sent.
    std::function<void(Registers&, std::span<uint8_t>, int*)> answer;

    void call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
              int* received) override;
};

// Reads at explicit offsets, so the descriptor's own file position is neither used nor moved. An
// error ends the loop just as the end of the file does, and the text read so far is returned.
std::string readAll(int fd) {
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::pread(fd, chunk, sizeof chunk, off_t(text.size()))) > 0) text.append(chunk, size_t(n));
    return text;
}

void Fake::call(Registers& regs, std::span<uint8_t> data, std::span<const int> descriptors, int* received) {
    ++calls;
    in = regs;
    // The buffer is copied before the answer runs, because the manager's reply is written into the
    // same memory and would otherwise hide the request.
    buffer.assign(data.begin(), data.end());
    descriptorContents.clear();
    // The descriptors belong to the caller and may be closed once the call returns, so their
    // contents are read now instead of keeping the numbers.
    for (int fd : descriptors) descriptorContents.push_back(readAll(fd));
    if (answer) answer(regs, data, received);
}

// Gives each test a connection whose transport is a Fake. The connection owns the transport, and
// the raw pointer beside it is valid only as long as that connection is.
class CallsTest : public testing::Test {
protected:
    CallsTest() : via(makeFake(fake), std::make_unique<DosFileNaming>(), kDefaultMultiplex) {}
    // Hands out the plain pointer before ownership moves to the connection, since the tests still
    // have to set answers and look at what was received.
    static std::unique_ptr<Transport> makeFake(Fake*& keep) {
        auto f = std::make_unique<Fake>();
        keep = f.get();
        return f;
    }
    // The manager answers every call with these registers (and leaves the buffer alone).
    void answerWith(Registers out) {
        // The registers are captured by value, so a temporary may be passed. All four are
        // replaced, AX included, and the received descriptor is never set.
        fake->answer = [out](Registers& r, std::span<uint8_t>, int*) { r = out; };
    }
    Fake* fake;
    ManagerConnection via;
};

// BX carries the major version in its low byte and the minor in its high byte, so the word can't
// be compared as it stands: 0004h is version 4.0 and must pass, although it is a smaller number
// than 0103h for 3.1.
TEST_F(CallsTest, InstallCheckAcceptsOnlyAcknowledgementsFromVersionThreeOneOn) {
    struct Case {
        uint16_t ax, bx;
        bool accepted;
    };
    const Case cases[] = {
        {kWorkstationAck, 0x0103, true},                                    // 3.1
        {kStartupAck, 0x0103, true},      {kWorkstationAck, 0x0003, false}, // 3.0
        {kWorkstationAck, 0x0004, true},                                    // 4.0
        {kWorkstationAck, 0x0002, false},                                   // 2.0
        {kSwitchedOff, 0x0103, false},    {kSwitchedOff, 0x0004, false},
        {0xCB00, 0x0103, false}, // unanswered
    };
    for (const Case& c : cases) {
        answerWith({c.ax, c.bx, 0, 0});
        // The variable works both ways: it goes out in DX as the query and comes back holding AX,
        // also when the check fails. It is therefore set again for each case.
        uint16_t answer = kWorkstationQuery;
        EXPECT_EQ(CasInstallCheck(answer, via), c.accepted) << std::hex << c.ax << " " << c.bx;
        EXPECT_EQ(answer, c.ax);
        EXPECT_EQ(fake->in.ax, 0xCB00);
        EXPECT_EQ(fake->in.bx, kIdentWord1);
        EXPECT_EQ(fake->in.cx, kIdentWord2);
        EXPECT_EQ(fake->in.dx, kWorkstationQuery);
    }
}

// The year comes in CX and the month and day share DX, month in the high byte: 0C1Fh is month 12,
// day 31.
TEST_F(CallsTest, DateAndTimeAreStoredOnlyOnSuccess) {
    answerWith({0, 0, 1999, 0x0C1F});
    DateRecord date{};
    EXPECT_EQ(CasGetEventDate(kClockHandle, 0, date, via), 0);
    EXPECT_EQ(date.year.get(), 1999);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 31);

    // The failing answer carries another valid-looking date, so storing it by mistake would show
    // in the checks below.
    answerWith({uint16_t(-261), 0, 2000, 0x0101});
    EXPECT_EQ(CasGetEventDate(kClockHandle, 0, date, via), -261);
    EXPECT_EQ(date.year.get(), 1999);
    EXPECT_EQ(date.day, 31);

    // CX holds hour and minute, 17h = 23 and 3Bh = 59; the high byte of DX holds the second, 3Ah =
    // 58.
    answerWith({0, 0, 0x173B, 0x3A00});
    // The third member is the hundredths, preset to 77 to show that the call leaves it alone.
    TimeRecord time{0, 0, 77, 0};
    EXPECT_EQ(CasGetEventTime(kClockHandle, 0, time, via), 0);
    EXPECT_EQ(time.hour, 23);
    EXPECT_EQ(time.minute, 59);
    EXPECT_EQ(time.second, 58);
    EXPECT_EQ(time.hundredths, 77); // never touched
    answerWith({uint16_t(-1), 0, 0, 0});
    EXPECT_EQ(CasGetEventTime(kClockHandle, 0, time, via), -1);
    EXPECT_EQ(time.hour, 23);
}

// On failure the event handle becomes -1 while header and flags keep their values. The fake spoils
// the whole buffer and sets CX, so the header can survive only if the layer does not give the
// caller's record straight to the transport.
TEST_F(CallsTest, ReadEventSetsTheHandleToMinusOneOnError) {
    ControlFileHeader header{};
    setField(header.senderName, "kept");
    fake->answer = [](Registers& r, std::span<uint8_t> buffer, int*) {
        std::fill(buffer.begin(), buffer.end(), 0x55);
        r.ax = uint16_t(-516);
        r.bx = 99;
        r.cx = 0x0700;
    };
    int16_t event = 5;
    uint8_t flags = 1;
    EXPECT_EQ(CasReadEvent(event, header, flags, via), -516);
    EXPECT_EQ(event, -1);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(fieldText(header.senderName), "kept");

    fake->answer = [](Registers& r, std::span<uint8_t> buffer, int*) {
        ControlFileHeader h{};
        setField(h.senderName, "manager");
        // The count is the buffer's size, which relies on the layer sending exactly one header; a
        // longer buffer would make this read past h.
        std::copy_n(recordBytes(h).begin(), buffer.size(), buffer.begin());
        // The flags are the high byte of CX, so 0400h gives 4.
        r = {0, 5, 0x0400, 0};
    };
    // The handle is set to 5 again because the failed call above left -1 in it, and the call takes
    // its event from this variable.
    EXPECT_EQ(CasReadEvent(event = 5, header, flags, via), 0);
    EXPECT_EQ(event, 5);
    EXPECT_EQ(flags, 4);
    EXPECT_EQ(fieldText(header.senderName), "manager");
}

// Unlike the event read, these calls store their outputs on failure too: the handle from BX and
// the flags from the high byte of CX, 0300h giving 3, then CX for the user search and DX for the
// setting.
TEST_F(CallsTest, OtherOutputsAreStoredWhateverAx) {
    answerWith({uint16_t(-516), 0x1234, 0x0300, 0});
    ControlFileHeader header{};
    int16_t event = 0;
    uint8_t flags = 0;
    EXPECT_EQ(CasStepEvent(kQueueSend, header, event, flags, via), -516);
    EXPECT_EQ(event, 0x1234);
    EXPECT_EQ(flags, 3);

    answerWith({uint16_t(-514), 0, 0xFF01, 0});
    UserRecord user{};
    uint16_t cx = 0;
    EXPECT_EQ(CasFindUser(0xFF00, user, cx, via), -514);
    EXPECT_EQ(cx, 0xFF01);

    answerWith({uint16_t(-1), 0, 0, 0xBEEF});
    uint16_t value = 0;
    EXPECT_EQ(CasGetSetting(1, value, via), -1);
    EXPECT_EQ(value, 0xBEEF);
}

TEST_F(CallsTest, OpenFileTurnsTheDescriptorIntoADosHandle) {
    // Has to be a writable array, since mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/cas-open-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "page", 4), 4);
    ::close(fd);
    fake->answer = [&](Registers& r, std::span<uint8_t>, int* received) {
        r.ax = 0;
        r.bx = 0x1111; // the manager's own number means nothing to the program
        *received = ::open(path, O_RDONLY);
    };
    int16_t handle = 0;
    ASSERT_EQ(CasOpenFile(3, 1, handle, via), 0);
    EXPECT_EQ(fake->in.dx & 0xFF, 0xFF);
    // DOS keeps handles 0 to 4 for the standard devices, so an opened file gets 5 or higher.
    ASSERT_GE(handle, 5);
    char text[8] = {};
    size_t got = 0;
    EXPECT_EQ(dos::read(handle, text, sizeof text, got), dos::kOk);
    EXPECT_EQ(std::string(text, got), "page");
    dos::close(handle);

    // The manager's own error passes through unchanged, and the 7 in BX must not be taken for a
    // handle.
    answerWith({uint16_t(-0x0203), 7, 0, 0});
    handle = 0;
    EXPECT_EQ(CasOpenFile(3, 9, handle, via), -0x0203);
    EXPECT_EQ(handle, -1);

    answerWith({0, 7, 0, 0}); // success without a descriptor is not a file
    // AX says success here, so the negative result comes from the layer, which has no descriptor
    // to turn into a handle.
    EXPECT_LT(CasOpenFile(3, 1, handle, via), 0);
    EXPECT_EQ(handle, -1);
    ::unlink(path);
}

// A control file in a temporary directory naming two local documents and one server file.
class SubmitTest : public CallsTest {
protected:
    void SetUp() override {
        CallsTest::SetUp();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() / ("cas-submit-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        write("A.TXT", "first document");
        write("B.PCX", "second document");
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        CallsTest::TearDown();
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a test opens it.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string dosPath(const std::string& name) { return dos::dosPathOf((dir / name).string()); }
    void writeControl(const std::vector<std::string>& paths) {
        ControlFile job;
        // The count has to match the records added below, because the length of the control file
        // is worked out from its header.
        job.header.fileCount = uint16_t(paths.size());
        job.setCoverText("hi");
        for (const std::string& p : paths) {
            FileTransferRecord r{};
            setField(r.path, p);
            job.records.push_back(r);
        }
        const std::vector<uint8_t> bytes = writeControlFile(job);
        control.assign(bytes.begin(), bytes.end());
        write("CONTROL.CTL", control);
    }
    std::filesystem::path dir;
    // Holds the complete bytes from the last writeControl, for comparison with what was handed
    // over. Writing over the file directly does not change it.
    std::string control;
};

TEST_F(SubmitTest, SubmitSendsTheControlFileAndEveryLocalDocument) {
    // Of the four records only two lead to descriptors: the name with a star and the empty one are
    // skipped, which makes three with the control file. The lower-case b.pcx must still find
    // B.PCX, as DOS names ignore case.
    writeControl({dosPath("A.TXT"), "*SERVER.DCX", "", dosPath("b.pcx")});
    answerWith({42, 0, 0, 0});
    int16_t event = 0;
    EXPECT_EQ(CasSubmitTask(dosPath("CONTROL.CTL"), event, via), 42);
    EXPECT_EQ(event, 42);
    EXPECT_EQ(fake->in.ax, 0xCB01);
    ASSERT_EQ(fake->descriptorContents.size(), 3u);
    EXPECT_EQ(fake->descriptorContents[0], control);
    EXPECT_EQ(fake->descriptorContents[1], "first document");
    EXPECT_EQ(fake->descriptorContents[2], "second document");
    // The buffer names the control file by its host path.
    std::string named(fake->buffer.begin(), fake->buffer.end());
    // The expected text includes the closing zero byte, which is part of the buffer.
    EXPECT_EQ(named, (dir / "CONTROL.CTL").string() + '\0');
}

TEST_F(SubmitTest, AFileThatCannotBeOpenedFailsBeforeTheManagerIsAskedAndIsNamed) {
    writeControl({dosPath("A.TXT"), dosPath("NOSUCH.TXT")});
    int16_t event = 0;
    // A DOS error comes back negated, and the same value lands in the event variable, since
    // CasSubmitTask stores its result there whether it is a handle or an error.
    EXPECT_EQ(CasSubmitTask(dosPath("CONTROL.CTL"), event, via), -dos::kFileNotFound);
    EXPECT_EQ(event, -dos::kFileNotFound);
    EXPECT_EQ(via.unopenedFile(), dosPath("NOSUCH.TXT"));
    EXPECT_EQ(CasSubmitTask(dosPath("NOCTL.CTL"), event, via), -dos::kFileNotFound);
    EXPECT_EQ(via.unopenedFile(), dosPath("NOCTL.CTL"));
    // The first submission had already opened the control file and A.TXT when it failed, so this
    // shows that all files are opened before the manager hears of the job.
    EXPECT_EQ(fake->calls, 0);

    // A file that exists but may not be read is no missing file.
    write("LOCKED.TXT", "secret");
    std::filesystem::permissions(dir / "LOCKED.TXT", std::filesystem::perms::none);
    if (::access((dir / "LOCKED.TXT").c_str(), R_OK) != 0) { // not when the tests run as root
        writeControl({(dir / "LOCKED.TXT").string()});
        Fake* other = nullptr;
        // A second connection with host naming lets the test give host paths directly. It has its
        // own fake, so its call count starts at 0.
        ManagerConnection hostVia(makeFake(other), std::make_unique<HostFileNaming>(), kDefaultMultiplex);
        EXPECT_EQ(CasSubmitTask((dir / "CONTROL.CTL").string(), event, hostVia), -dos::kAccessDenied);
        EXPECT_EQ(hostVia.unopenedFile(), (dir / "LOCKED.TXT").string());
        EXPECT_EQ(other->calls, 0);
    }

    // A later call that gets through forgets the file.
    writeControl({dosPath("A.TXT")});
    answerWith({44, 0, 0, 0});
    EXPECT_EQ(CasSubmitTask(dosPath("CONTROL.CTL"), event, via), 44);
    EXPECT_EQ(via.unopenedFile(), "");
}

// With one byte missing the header is still whole, but the records can't be read, so no document
// is opened and the manager gets the control file alone.
TEST_F(SubmitTest, AControlFileShortOfItsRecordsGoesAloneForTheManagerToRefuse) {
    writeControl({dosPath("A.TXT"), dosPath("B.PCX")});
    write("CONTROL.CTL", control.substr(0, control.size() - 1));
    answerWith({uint16_t(-777), 0, 0, 0});
    int16_t event = 0;
    EXPECT_EQ(CasSubmitTask(dosPath("CONTROL.CTL"), event, via), -777);
    EXPECT_EQ(fake->calls, 1);
    ASSERT_EQ(fake->descriptorContents.size(), 1u);
    EXPECT_EQ(fake->descriptorContents[0].size(), control.size() - 1);
    // Five bytes do not even fill the header, so no full length can be computed from it; the file
    // is still handed over as it is.
    write("CONTROL.CTL", "short");
    EXPECT_EQ(CasSubmitTask(dosPath("CONTROL.CTL"), event, via), -777);
    EXPECT_EQ(fake->descriptorContents, std::vector<std::string>{"short"});
}

// The source event goes in BX. The local document named in the control file is not opened, which
// leaves one descriptor.
TEST_F(SubmitTest, SubmitFromEventSendsOnlyTheControlFile) {
    writeControl({dosPath("A.TXT")});
    answerWith({43, 0, 0, 0});
    EXPECT_EQ(CasSubmitFromEvent(17, dosPath("CONTROL.CTL"), via), 43);
    EXPECT_EQ(fake->in.bx, 17);
    EXPECT_EQ(fake->in.ax, 0xCBA3);
    ASSERT_EQ(fake->descriptorContents.size(), 1u);
    EXPECT_EQ(fake->descriptorContents[0], control);
}

TEST_F(SubmitTest, ExternalDataShowsTheCasDirectoryAsADosPath) {
    const std::string host = dir.string();
    fake->answer = [&](Registers& r, std::span<uint8_t> buffer, int*) {
        ExternalDataBlock b{};
        b.casMajor = 3;
        setField(b.casDirectory, host);
        setField(b.logoFile, "LOGO.PCX");
        // The fake answers with a whole block holding the host path. Only the directory is
        // translated on the way back; the logo name must come through untouched.
        std::copy_n(recordBytes(b).begin(), buffer.size(), buffer.begin());
        r.ax = 0;
    };
    ExternalDataBlock block{};
    ASSERT_EQ(CasGetExternalData(block, via), 0);
    EXPECT_EQ(fieldText(block.casDirectory), dos::dosPathOf(host));
    // Skips the drive letter, which depends on how the drives are set up, and checks only the
    // colon and backslash after it.
    EXPECT_EQ(fieldText(block.casDirectory).substr(1, 2), ":\\");
    EXPECT_EQ(fieldText(block.logoFile), "LOGO.PCX");
}

TEST_F(CallsTest, PhonebookOpenReadsTheServerNameAfterTheRequest) {
    fake->answer = [](Registers& r, std::span<uint8_t> buffer, int*) {
        const char name[] = "FAXSERVER";
        // The request item with its two tags takes 5 bytes and the reply starts right behind it.
        // The size of the array counts the closing zero, so the name arrives terminated.
        std::copy(name, name + sizeof name, buffer.begin() + 5);
        r = {0, 9, 0, 0};
    };
    const uint8_t tags[] = {kTagName, kTagId};
    ItemWriter w;
    w.tagList(kTagFieldList, tags);
    uint16_t session = 0;
    std::string server;
    EXPECT_EQ(CasPhonebookOpen(w.data(), session, server, via), 0);
    EXPECT_EQ(session, 9);
    EXPECT_EQ(server, "FAXSERVER");
    EXPECT_EQ(fake->in.ax, 0xCB90);
    // The short request is sent in a buffer of the full phonebook size, which leaves room for the
    // reply.
    ASSERT_EQ(fake->buffer.size(), kPhonebookBuffer);
    EXPECT_EQ(std::vector<uint8_t>(fake->buffer.begin(), fake->buffer.begin() + 5), w.data());
}

TEST_F(CallsTest, PhonebookStoreAndMemberPages) {
    // The id in BX is stored on a duplicate as well, so the caller can learn an entry number from
    // the refused store.
    answerWith({uint16_t(kPbDuplicate), 31, 0, 0});
    ItemWriter w;
    w.begin(kTagStore).string(kTagName, "AB").end();
    uint16_t id = 0;
    EXPECT_EQ(CasPhonebookStore(4, w.data(), id, via), kPbDuplicate);
    EXPECT_EQ(id, 31);
    EXPECT_EQ(fake->in.bx, 4);
    std::vector<uint8_t> bigger(kPhonebookBuffer + 1, 0);
    // The successful exchange above was counted, so the counter restarts before the request that
    // is one byte too long and must not go out.
    fake->calls = 0;
    EXPECT_EQ(CasPhonebookStore(4, bigger, id, via), kRequestTooLong);
    EXPECT_EQ(fake->calls, 0);

    fake->answer = [](Registers& r, std::span<uint8_t> buffer, int*) {
        // The ids are 16-bit words with the low byte first: 2Ch 01h is 012Ch, or 300.
        const uint8_t ids[] = {0x01, 0x00, 0x2C, 0x01, 0xFF, 0xFF};
        std::copy(ids, ids + 6, buffer.begin());
        // CX is the number of ids to take from the buffer; AX is passed back unchanged as the
        // result, here 1.
        r = {1, 0, 3, 0};
    };
    std::vector<uint16_t> members;
    EXPECT_EQ(CasGroupMembers(8, 0, members, via), 1);
    EXPECT_EQ(members, (std::vector<uint16_t>{1, 300, 0xFFFF}));
    answerWith({0, 0, 5000, 0}); // a count past the buffer reads no further than it
    EXPECT_EQ(CasGroupMembers(8, 1, members, via), 0);
    EXPECT_EQ(members.size(), kPhonebookBuffer / 2);
}

} // namespace
} // namespace cas
