// The event queues end to end over the socket: a task from its control file through the boards to
// the log, the fax that arrives in the receive queue, the event files, polls, reuse of files,
// and what the manager refuses.
#include "manager/tests/tasks.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using tasks::Bytes;
using tasks::Document;
using tasks::Task;

// Inheriting the base constructors keeps the one that takes casd options, which SlowPrinter below
// needs to start its daemon with another printer.
class Events : public tasks::TaskTest {
protected:
    using tasks::TaskTest::TaskTest;
    // A send of two documents and a two-character cover text, as the desk writes it.
    Task twoDocuments() {
        // Phone, date and time stay at the Task defaults, so a submission dials at once. Tests
        // that need the event to stay in the send queue set a far date first. It makes three
        // pages: the cover, three lines of text on one page, and the picture.
        Task t;
        t.cover = "Hi";
        t.coverPage = true;
        t.documents = {{file("memo.txt", tasks::textLines(3)), cas::kFileAscii, 0},
                       {pcx("bar.pcx", 300, 40), cas::kFilePcx, 0}};
        return t;
    }
};

// One call is followed from submission to log. The test moves the manager's time itself with
// advance() and rereads the header after each step, so each status is checked at a known second.
TEST_F(Events, ATaskGoesOutPageByPageAndArrivesOnTheOtherBoard) {
    addUser("alice");
    auto alice = connect("alice");
    const Task task = twoDocuments();
    const Bytes control = task.bytes();
    // The 386 bytes are the 383-byte header, the two letters of the cover and its closing zero.
    // Two records of 128 bytes follow, 642 in all. Offsets 383, 386 and 386 + 128 further down
    // rest on this layout.
    ASSERT_EQ(control.size(), 386u + 2 * 128); // the first record at 383 + 2 + 1
    const int16_t before = alice->queueStatus(manager::kSendQueue);
    const int16_t handle = submit(*alice, task);
    ASSERT_GT(handle, 0);
    EXPECT_NE(alice->queueStatus(manager::kSendQueue), before);

    // Board 1 dials at once; board 2 answers, since the number is its own.
    cas::ControlFileHeader h = header(*alice, handle);
    // No time has passed since the submission, so the dialling must start within the submit call
    // or right behind it, not at some later tick.
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusDialling);
    EXPECT_EQ(h.totalPages.get(), 3u); // cover, one text page, the picture
    // Index 0 is board 1, the sender in this test, and index 1 is board 2, which receives.
    cas::BoardStatusRecord boards[2];
    ASSERT_EQ(admin().boardStatus(0, boards), 0);
    EXPECT_EQ(boards[0].state, 'D');
    EXPECT_EQ(cas::fieldText(boards[0].phoneNumber), "555-0102");
    advance(10);
    h = header(*alice, handle);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusTransmitting);
    ASSERT_EQ(admin().boardStatus(0, boards), 0);
    EXPECT_EQ(boards[0].state, 'S');
    EXPECT_EQ(boards[1].state, 'R');
    // Page by page.
    uint32_t lastPages = 0;
    bool sawProgress = false;
    // The limit of 600 steps ends the loop if the call never finishes; the checks after it then
    // fail instead of the test hanging.
    for (int second = 0; second < 600 && h.eventStatus.get() == manager::kStatusTransmitting; ++second) {
        advance(1);
        h = header(*alice, handle);
        // Only a count of 1 or 2 proves progress. A jump from 0 straight to 3 would leave
        // sawProgress false, so the page count has to be updated during the call and not just at
        // its end.
        if (h.pagesSent.get() > lastPages && h.pagesSent.get() < 3) sawProgress = true;
        lastPages = h.pagesSent.get();
    }
    EXPECT_TRUE(sawProgress);

    // Done: in the log with its pages, files and connect time; the boards idle again.
    EXPECT_EQ(handles(*alice, manager::kSendQueue), std::vector<int16_t>{});
    const std::vector<int16_t> log = handles(*alice, manager::kLogQueue); // the reception, then the send
    // Must be an ASSERT, since log[0] and log[1] are read next and a shorter list would be indexed
    // past its end.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], handle);
    EXPECT_EQ(header(*alice, log[0]).eventType, cas::kEventReceive);
    h = header(*alice, handle);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(h.pagesSent.get(), 3u);
    EXPECT_EQ(h.filesSent.get(), 2);
    EXPECT_GT(h.connectMinutes * 60 + h.connectSeconds, 8);
    ASSERT_EQ(admin().boardStatus(0, boards), 0);
    EXPECT_EQ(boards[0].state, 'I');
    EXPECT_EQ(boards[1].state, 'I');

    // The fax in the receive queue: one DCX file of three pages.
    const std::vector<int16_t> received = handles(*alice, manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u);
    // Preset to an odd value so that a call which succeeds without writing the flag is noticed.
    uint8_t flag = 0xEE;
    cas::ControlFileHeader r = header(*alice, received[0], &flag);
    EXPECT_EQ(flag, manager::kFlagOwn); // a fax that came in is everyone's who sees the board
    EXPECT_EQ(r.eventType, cas::kEventReceive);
    EXPECT_EQ(r.eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(r.totalPages.get(), 3u);
    // The received fax has no cover text in its control file, so its first record follows the
    // 383-byte header directly, unlike the 386 of the send.
    EXPECT_EQ(r.firstFileOffset.get(), 383);
    EXPECT_EQ(cas::fieldText(r.senderName), "Alice");
    EXPECT_EQ(cas::fieldText(r.remoteCsid), "555-0101");
    const Bytes dcx = eventFile(*alice, received[0], 1);
    std::vector<std::span<const uint8_t>> pages;
    ASSERT_EQ(manager::dcxPages(dcx, pages), "");
    EXPECT_EQ(pages.size(), 3u);
    tasks::writeFile(path("in.dcx"), dcx);
    // identify prints a line for each page, the first grep counts those that are 1728 dots wide,
    // and the second succeeds only if that count is exactly 3. This has an outside program read
    // the DCX too, not just the manager's own dcxPages.
    EXPECT_EQ(tasks::shell("identify " + path("in.dcx") + " | grep -c ' 1728x' | grep -qx 3"), 0);

    // The event files: the control file as stored, then the documents byte for byte.
    const Bytes stored = eventFile(*alice, handle, 0);
    ASSERT_EQ(stored.size(), control.size());
    // h was read again after the call ended, so the stored control file must begin with the
    // current header, with its final status and page count, and not with the header as submitted.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 383),
              Bytes(cas::recordBytes(h).begin(), cas::recordBytes(h).end()));
    EXPECT_EQ(Bytes(stored.begin() + 383, stored.begin() + 386), (Bytes{'H', 'i', 0}));
    cas::FileTransferRecord record;
    // The second record starts at 386 + 128 = 514, behind the cover text and the first record.
    cas::loadRecord(std::span<const uint8_t>(stored).subspan(386 + 128), record);
    EXPECT_EQ(cas::fieldText(record.path), task.documents[1].path);
    EXPECT_EQ(record.fileSize.get(), tasks::readFile(task.documents[1].path).size());
    EXPECT_EQ(eventFile(*alice, handle, 1), tasks::readFile(task.documents[0].path));
    EXPECT_EQ(eventFile(*alice, handle, 2), tasks::readFile(task.documents[1].path));
    int fd = -1;
    // File 0 is the control file and files 1 and 2 are the documents, so 3 is the first number
    // past the end. The descriptor must stay at -1, leaving the caller nothing to close.
    EXPECT_EQ(alice->openFile(handle, 3, fd), manager::kErrNoSuchFile);
    EXPECT_EQ(fd, -1);

    cas::ServerInfoRecord info{};
    ASSERT_EQ(admin().serverInfo(info), 0);
    EXPECT_EQ(info.value291.get(), 3);
    EXPECT_EQ(info.value292.get(), 3);
    EXPECT_EQ(info.value288.get(), 1); // the fax received
    EXPECT_EQ(info.value287.get(), 2); // the send and the reception
}

// Separates two answers: a search that runs off the end of a queue, and a handle that is not in
// the queue asked for.
TEST_F(Events, QueueEndsAnswerNoFurtherEvent) {
    auto& a = admin();
    cas::ControlFileHeader h{};
    int16_t handle = 0;
    uint8_t flag = 0;
    EXPECT_EQ(a.stepEvent(manager::kLogQueue, h, handle, flag), manager::kErrNoFurtherEvent); // no A0h yet
    // Handle 0 asks for an end of the queue and not for a certain event, so an empty queue gives
    // "no further event". The same call with handle 999 below gives "no such event".
    EXPECT_EQ(a.findEvent(handle, manager::kSendQueue, 1, h, flag), manager::kErrNoFurtherEvent);
    Task later = twoDocuments();
    // The far date keeps the event waiting in the send queue, where the searches can find it.
    later.date = cas::packDosDate(2099, 1, 1);
    const int16_t one = submit(a, later);
    ASSERT_GT(one, 0);
    handle = 0;
    ASSERT_EQ(a.findEvent(handle, manager::kSendQueue, 0, h, flag), 0);
    EXPECT_EQ(handle, one);
    // The step goes on from the event that findEvent just found. It was the only one, so the queue
    // ends here.
    EXPECT_EQ(a.stepEvent(manager::kSendQueue, h, handle, flag), manager::kErrNoFurtherEvent);
    int16_t missing = 999;
    EXPECT_EQ(a.findEvent(missing, manager::kSendQueue, 1, h, flag), manager::kErrNoSuchEvent);
    // findEvent takes the handle by reference and may write to it, hence the copy. An event that
    // exists but lies in another queue is answered like one that does not exist.
    int16_t wrongQueue = one;
    EXPECT_EQ(a.findEvent(wrongQueue, manager::kLogQueue, 1, h, flag), manager::kErrNoSuchEvent);
}

TEST_F(Events, PollsFetchWhatAStationOrOurOwnPolledSendHolds) {
    auto& a = admin();
    const std::string notice = file("notice.txt", tasks::textLines(70)); // two pages
    // Makes a station that answers at this number and holds the notice ready for whoever polls it.
    ASSERT_EQ(casd_.casctl({"network", "add", "555-0199", "--name", "Weather", "--poll", notice}).status, 0);
    Task poll;
    poll.type = cas::kEventPolledReceive;
    poll.phone = "555-0199";
    poll.destination = "admin";
    poll.sender = "Weather";
    // A poll has neither cover text nor documents, so its control file is the bare header.
    ASSERT_EQ(poll.bytes().size(), 383u);
    const int16_t request = submit(a, poll, "poll.ctl");
    ASSERT_GT(request, 0);
    advance(15);
    EXPECT_EQ(header(a, request).eventStatus.get(), manager::kStatusPolling);
    advance(600);
    // The request is now the fax it fetched, in the receive queue; the log keeps a copy.
    ASSERT_EQ(handles(a, manager::kReceiveQueue), std::vector<int16_t>{request});
    cas::ControlFileHeader h = header(a, request);
    EXPECT_EQ(h.eventType, cas::kEventPolledReceive);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(h.totalPages.get(), 2u);
    EXPECT_EQ(h.fileCount.get(), 1);
    std::vector<std::span<const uint8_t>> pages;
    const Bytes dcx = eventFile(a, request, 1);
    ASSERT_EQ(manager::dcxPages(dcx, pages), "");
    EXPECT_EQ(pages.size(), 2u);
    const std::vector<int16_t> log = handles(a, manager::kLogQueue);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(header(a, log[0]).eventType, cas::kEventPolledReceive);

    // A station with nothing to poll: the request fails into the log (not a retried reason).
    ASSERT_EQ(casd_.casctl({"network", "add", "555-0188"}).status, 0);
    poll.phone = "555-0188";
    const int16_t empty = submit(a, poll, "poll2.ctl");
    advance(60);
    // One minute is less than the first retry delay of two, so the code must already be final
    // after a single attempt.
    EXPECT_EQ(header(a, empty).eventStatus.get(), manager::failureCode(manager::kFailNothingToPoll));

    // Our own number: what waits as a polled send is fetched, and logged as fetched.
    Task held;
    // An empty number is accepted here because the event waits to be fetched. An ordinary send
    // without a number is refused with kFailBadNumber in the malformed submissions test.
    held.type = cas::kEventPolledSend;
    held.phone = "";
    held.documents = {{file("price.txt", "Prices\r\n"), cas::kFileAscii, 0}};
    const int16_t offer = submit(a, held, "held.ctl");
    ASSERT_GT(offer, 0);
    advance(600);
    EXPECT_EQ(header(a, offer).eventStatus.get(), manager::kStatusWaiting); // no board dials it
    // 555-0102 is board 2's own number, so board 1 calls its neighbour and collects the offer held
    // above.
    poll.phone = "555-0102";
    const int16_t own = submit(a, poll, "poll3.ctl");
    advance(600);
    EXPECT_EQ(header(a, own).eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(header(a, own).totalPages.get(), 1u);
    // The fetch changes the offer itself: its type becomes kEventPolledSendDone, its status done,
    // and it leaves the send queue, so it cannot be fetched twice.
    cas::ControlFileHeader fetched = header(a, offer);
    EXPECT_EQ(fetched.eventType, manager::kEventPolledSendDone);
    EXPECT_EQ(fetched.eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(handles(a, manager::kSendQueue), std::vector<int16_t>{});
}

// The new event takes its documents from the old one and everything else from its own control
// file. The test then removes the users of the shared files one after the other and checks that
// they go only with the last.
TEST_F(Events, SubmitFromEventReusesTheFiles) {
    addUser("alice");
    addUser("bob");
    auto alice = connect("alice");
    auto bob = connect("bob");
    Task task = twoDocuments();
    task.date = cas::packDosDate(2099, 1, 1);
    const int16_t first = submit(*alice, task);
    ASSERT_GT(first, 0);

    Task further;
    further.phone = "555-0177";
    further.destination = "Carol";
    further.cover = "Copy";
    further.coverPage = true;
    further.date = task.date;
    // This control file holds just the header and the cover text. Records in it would conflict
    // with those taken over from the first event, and such a file is refused below.
    const std::string control = file("further.ctl", further.bytes());
    const int16_t second = alice->submitFromEvent(first, control);
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    cas::ControlFileHeader h = header(*alice, second);
    EXPECT_EQ(cas::fieldText(h.destinationName), "Carol");
    EXPECT_EQ(h.fileCount.get(), 2);
    // "Copy" and its closing zero take 5 bytes, so the records taken over move to 388, although in
    // the first event they began at 386.
    EXPECT_EQ(h.firstFileOffset.get(), 383 + 5);
    EXPECT_EQ(eventFile(*alice, second, 1), tasks::readFile(task.documents[0].path));
    EXPECT_EQ(eventFile(*alice, second, 2), tasks::readFile(task.documents[1].path));
    const Bytes stored = eventFile(*alice, second, 0);
    // The length 5 is needed: without it the string would end before the zero that is being
    // checked.
    EXPECT_EQ(std::string(stored.begin() + 383, stored.begin() + 388), std::string("Copy\0", 5));

    // Deleting the first keeps the documents the second still uses.
    ASSERT_EQ(alice->eventControl(first, 1), 0);
    EXPECT_EQ(eventFile(*alice, second, 2), tasks::readFile(task.documents[1].path));
    // Another user's event is not his to reuse; records in the control file are refused.
    EXPECT_EQ(bob->submitFromEvent(second, control), manager::kErrNoSuchEvent);
    EXPECT_EQ(alice->submitFromEvent(second, file("records.ctl", task.bytes())),
              manager::kErrRecordMalformed);
    // A log entry that kept no documents has none to give.
    ASSERT_EQ(admin().setSetting(manager::kSettingKeepDocuments, 0), 0);
    ASSERT_EQ(alice->reschedule(second, 0, 0), 0);
    advance(600);
    // No station was added for 555-0177 in this test, so the call fails. That is the quickest way
    // to get the event into the log.
    EXPECT_EQ(header(*alice, second).eventStatus.get(), manager::failureCode(manager::kFailUnknownStation));
    int fd = -1;
    EXPECT_EQ(alice->openFile(second, 1, fd), manager::kErrNoSuchFile);
    EXPECT_EQ(alice->submitFromEvent(second, control), manager::kErrNoSuchFile);
    // Nothing of them is left in the spool.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(casd_.spool() + "/docs"))
        ++files;
    EXPECT_EQ(files, 0u);
}

// A leading asterisk marks a file held by the server. The part behind it must be a plain name
// within the files folder, and case does not matter: "*prices.txt" finds PRICES.TXT.
TEST_F(Events, ServerHeldFilesAreOpenedByNameOnly) {
    addUser("alice");
    auto alice = connect("alice");
    const Bytes secret = {'o', 'k', '\r', '\n'};
    tasks::writeFile(casd_.spool() + "/files/PRICES.TXT", secret);
    // Lies one level above the files folder, so "*../outside.txt" points at a file that exists.
    // The refusal must therefore come from the name and not from a failed open.
    tasks::writeFile(casd_.spool() + "/outside.txt", Bytes{'n', 'o'});
    int fd = -1;
    ASSERT_EQ(alice->openServerFile("*prices.txt", fd), 0);
    EXPECT_EQ(tasks::readDescriptor(fd), secret);
    const struct {
        const char* name;
        int16_t code;
    } refused[] = {
        {"*../outside.txt", manager::kErrBadServerFileName}, {"*..", manager::kErrBadServerFileName},
        {"*C:\\X", manager::kErrBadServerFileName},          {"PRICES.TXT", manager::kErrBadServerFileName},
        {"*MISSING.TXT", manager::kErrNoSuchFile},
    };
    // The first four names are refused for their form. The last is well formed, so it gets as far
    // as the lookup and gives a different code.
    for (const auto& r : refused) EXPECT_EQ(alice->openServerFile(r.name, fd), r.code) << r.name;
    // A document held by the server goes with a submission under its name.
    Task task;
    task.documents = {{"*PRICES.TXT", cas::kFileAscii, 0}};
    task.date = cas::packDosDate(2099, 1, 1);
    const int16_t handle = submit(*alice, task);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(eventFile(*alice, handle, 1), secret);
    // Without the right to server files, neither.
    setRights("alice", manager::kRightSend);
    auto limited = connect("alice");
    EXPECT_EQ(limited->openServerFile("*PRICES.TXT", fd), manager::kErrAccessDenied);
    EXPECT_EQ(submit(*limited, task, "again.ctl"), manager::kErrAccessDenied);
}

// Each bad submission must give its own code and leave the same connection usable for the next.
// The order matters: the good DCX and the install check come after the refusals to show this.
TEST_F(Events, MalformedSubmissionsGetClearCodesAndTheManagerCarriesOn) {
    const std::string pcxFile = pcx("real.pcx", 64, 64);
    const Bytes realPcx = tasks::readFile(pcxFile);
    const std::string textFile = file("plain.txt", "just text\r\n");
    // Only the end is cut off, so the file still begins like a PCX. A look at its first bytes
    // would accept it; the picture data has to be checked too.
    const std::string truncatedPcx = file("cut.pcx", Bytes(realPcx.begin(), realPcx.end() - 20));
    Bytes dcx = manager::encodeDcx({realPcx, realPcx});
    const std::string truncatedDcx = file("cut.dcx", Bytes(dcx.begin(), dcx.end() - 30));
    const std::string goodDcx = file("good.dcx", dcx);
    auto with = [](Document d) {
        Task t;
        t.documents = {d};
        return t;
    };
    Task noNumber = with({textFile, cas::kFileAscii, 0});
    noNumber.phone = "";
    Task abroad = with({textFile, cas::kFileAscii, 0});
    abroad.phone = "+44 20 7946 0000";
    Task binary = with({textFile, cas::kFileAscii, 0});
    binary.transfer = cas::kTransferBinary;
    const struct {
        const char* name;
        Task task;
        int16_t code;
    } cases[] = {
        {"text said to be PCX", with({textFile, cas::kFilePcx, 0}), manager::kErrDocumentMismatch},
        {"truncated PCX", with({truncatedPcx, cas::kFilePcx, 0}), manager::kErrDocumentMismatch},
        {"PCX said to be DCX", with({pcxFile, cas::kFileDcx, 0}), manager::kErrDocumentMismatch},
        {"truncated DCX", with({truncatedDcx, cas::kFileDcx, 0}), manager::kErrDocumentMismatch},
        {"no number", noNumber, manager::failureCode(manager::kFailBadNumber)},
        {"international without the right", abroad, manager::failureCode(manager::kFailInternational)},
        {"nothing to send", Task{}, manager::kErrNothingToSend},
    };
    // connect() without a name speaks as the OS user, an administrator. Taking just this one right
    // away shows that the number is refused for the missing right, not for the kind of user.
    setRights(casd_.osUser(), manager::kRightsDefined & ~manager::kRightInternational);
    auto limited = connect();
    for (const auto& c : cases) EXPECT_EQ(submit(*limited, c.task), c.code) << c.name;
    // The counterpart to the truncated DCX: the same user and file type are accepted when the file
    // is whole.
    EXPECT_GT(submit(*limited, with({goodDcx, cas::kFileDcx, 0})), 0);

    // Bytes that are no control file at all, and descriptors that do not match the records.
    const std::string garbage = file("garbage.ctl", Bytes(100, 0xAB));
    // The 100 bytes are shorter than the 383-byte header, so the file cannot hold even that.
    int16_t handle = 0;
    EXPECT_EQ(limited->submit(garbage, handle), manager::kErrControlMalformed);
    const Bytes oneRecord = with({textFile, cas::kFileAscii, 0}).bytes();
    std::vector<uint8_t> path(1, 0);
    // Raw calls are used from here because they let the test choose which descriptors go along.
    // With one record the right number is two: the control file and one document.
    int control = ::open(file("one.ctl", oneRecord).c_str(), O_RDONLY);
    cas::Registers regs;
    const int justControl[] = {control};
    EXPECT_EQ(limited->call(0x01, regs, path, justControl, nullptr), manager::kErrDocumentUnreadable);
    // Three descriptors are one more than the control file and its single record call for, and the
    // whole request is malformed. One too few is blamed on the document, and none at all on the
    // control file.
    const int twice[] = {control, control, control};
    EXPECT_EQ(limited->call(0x01, regs, path, twice, nullptr), manager::kErrMalformed);
    EXPECT_EQ(limited->call(0x01, regs, path, {}, nullptr), manager::kErrControlUnreadable);
    ::close(control);
    // Still serving.
    EXPECT_EQ(limited->installCheck(cas::kStartupRequest), cas::kStartupAck);
    // Starts again from all defined rights, so the international right is back and binary transfer
    // is the only one missing.
    setRights(casd_.osUser(), manager::kRightsDefined & ~manager::kRightBinaryTransfer);
    auto noBinary = connect();
    EXPECT_EQ(submit(*noBinary, binary), manager::kErrAccessDenied);
}

TEST_F(Events, EachUserSeesHisOwnAndTheFaxesOfHisBoards) {
    addUser("alice");
    addUser("bob");
    addUser("carol");
    addUser("dave");
    setRights("carol", manager::kTemplateRights | manager::kRightSeeAllEvents);
    // The lowest bit of the last mask stands for board 1. Board 2's bit is clear, and that is
    // where alice's fax will arrive.
    setRights("dave", manager::kTemplateRights, 0xFFFF, 0x0001); // sees only board 1's faxes
    auto alice = connect("alice");
    auto bob = connect("bob");
    auto carol = connect("carol");
    auto dave = connect("dave");
    Task task;
    task.documents = {{file("a.txt", "a\r\n"), cas::kFileAscii, 0}};
    const int16_t handle = submit(*alice, task);
    ASSERT_GT(handle, 0);

    cas::ControlFileHeader h{};
    uint8_t flag = 0;
    // Bob may not see the event and gets the same answer as for a handle that does not exist.
    // Carol, who may see but not change it, gets kErrAccessDenied below.
    EXPECT_EQ(bob->readEvent(handle, h, flag), manager::kErrNoSuchEvent);
    EXPECT_EQ(handles(*bob, manager::kSendQueue), std::vector<int16_t>{});
    EXPECT_EQ(bob->eventControl(handle, 1), manager::kErrNoSuchEvent);
    ASSERT_EQ(carol->readEvent(handle, h, flag), 0);
    EXPECT_EQ(flag, manager::kFlagOthersReadOnly);
    EXPECT_EQ(carol->eventControl(handle, 1), manager::kErrAccessDenied);
    uint16_t word = 0;
    ASSERT_EQ(carol->eventQuery(handle, word), 0);
    // No bits for carol: she is offered neither forwarding nor rescheduling, though she can read
    // the event and its files.
    EXPECT_EQ(word, 0);
    EXPECT_EQ(eventFile(*carol, handle, 1), Bytes({'a', '\r', '\n'}));
    ASSERT_EQ(admin().readEvent(handle, h, flag), 0);
    EXPECT_EQ(flag, manager::kFlagOthersChangeable);
    ASSERT_EQ(alice->readEvent(handle, h, flag), 0);
    EXPECT_EQ(flag, manager::kFlagOwn);

    advance(600);
    // Received on board 2: alice's board mask holds it, dave's does not.
    const std::vector<int16_t> received = handles(*alice, manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(handles(*bob, manager::kReceiveQueue), received);
    EXPECT_EQ(handles(*dave, manager::kReceiveQueue), std::vector<int16_t>{});
    EXPECT_EQ(dave->eventControl(received[0], 1), manager::kErrNoSuchEvent);
    // Bob's open connection is used on, so the changed rights must take effect without a new one.
    setRights("bob", manager::kRightSend); // no right to see received faxes
    EXPECT_EQ(handles(*bob, manager::kReceiveQueue), std::vector<int16_t>{});
    EXPECT_EQ(bob->eventControl(received[0], 1), manager::kErrNoSuchEvent);
    // Alice may delete a fax she did not send: whoever sees a received fax has it as his own, as
    // the flag in the first test shows.
    EXPECT_EQ(alice->eventControl(received[0], 1), 0);
}

// Follows one event from waiting through held, moved and running to finished, and checks at each
// stage which commands it still takes. The far date keeps it still until the test lets it go.
TEST_F(Events, HoldReleaseRescheduleAndDelete) {
    addUser("alice");
    auto alice = connect("alice");
    Task task;
    task.documents = {{file("a.txt", "a\r\n"), cas::kFileAscii, 0}};
    task.date = cas::packDosDate(2099, 12, 31);
    task.time = cas::packDosTime(23, 0, 0);
    const int16_t handle = submit(*alice, task);
    ASSERT_GT(handle, 0);
    uint16_t word = 0;
    ASSERT_EQ(alice->eventQuery(handle, word), 0);
    EXPECT_EQ(word, manager::kQueryForward | manager::kQueryReschedule);

    ASSERT_EQ(alice->eventControl(handle, 0), 0);
    EXPECT_EQ(header(*alice, handle).eventStatus.get(), manager::kStatusHeld);
    // The same command again releases the event, so command 0 is a toggle and its effect depends
    // on the current state.
    ASSERT_EQ(alice->eventControl(handle, 0), 0);
    EXPECT_EQ(header(*alice, handle).eventStatus.get(), manager::kStatusWaiting);
    EXPECT_EQ(alice->eventControl(handle, 2), manager::kErrBadValue);

    // Hour 24 and 30 February both fit the bit fields of the packed DOS formats, so packing does
    // not stop them and the manager has to check the values.
    EXPECT_EQ(alice->reschedule(handle, cas::packDosTime(24, 0, 0), task.date), manager::kErrBadTime);
    EXPECT_EQ(alice->reschedule(handle, task.time, cas::packDosDate(2099, 2, 30)), manager::kErrBadDate);
    ASSERT_EQ(alice->reschedule(handle, cas::packDosTime(7, 5, 0), cas::packDosDate(2098, 6, 1)), 0);
    // The registers are filled in the order ax, bx, cx, dx: bx carries the handle and dx the
    // queue. The date comes back with the year in cx and month and day in the two bytes of dx, so
    // 1 June is 6 << 8 | 1 = 1537. The time has hour and minute in cx.
    cas::Registers date{0, uint16_t(handle), 0, manager::kSendQueue},
        time{0, uint16_t(handle), 0, manager::kSendQueue};
    ASSERT_EQ(alice->call(0x0A, date), 0);
    ASSERT_EQ(alice->call(0x0C, time), 0);
    EXPECT_EQ(date.cx, 2098);
    EXPECT_EQ(date.dx, 6 << 8 | 1);
    EXPECT_EQ(time.cx, 7 << 8 | 5);
    // 0Bh on an event sets its date and keeps its time.
    cas::Registers setDate{0, uint16_t(handle), 2097, 3 << 8 | 4};
    ASSERT_EQ(alice->call(0x0B, setDate), 0);
    EXPECT_EQ(header(*alice, handle).eventDate.get(), cas::packDosDate(2097, 3, 4));
    EXPECT_EQ(header(*alice, handle).eventTime.get(), cas::packDosTime(7, 5, 0));

    // Now: it goes out, and a running or finished event is no longer rescheduled or held.
    ASSERT_EQ(alice->reschedule(handle, 0, 0), 0);
    EXPECT_EQ(header(*alice, handle).eventStatus.get(), manager::kStatusDialling);
    EXPECT_EQ(alice->eventControl(handle, 0), manager::kErrEventBusy);
    EXPECT_EQ(alice->reschedule(handle, 0, 0), manager::kErrEventBusy);
    advance(600);
    EXPECT_EQ(alice->reschedule(handle, 0, 0), manager::kErrEventBusy);
    ASSERT_EQ(alice->eventQuery(handle, word), 0);
    // A finished event can still be forwarded, but the reschedule bit is gone, in line with the
    // kErrEventBusy just above.
    EXPECT_EQ(word, manager::kQueryForward);

    ASSERT_EQ(alice->eventControl(handle, 1), 0);
    cas::ControlFileHeader h{};
    uint8_t flag = 0;
    EXPECT_EQ(alice->readEvent(handle, h, flag), manager::kErrNoSuchEvent);
}

TEST_F(Events, DeletingATaskOnTheLineEndsTheCall) {
    auto& a = admin();
    Task task;
    // Long enough to be still on the line after 30 seconds; a short text would be in the log by
    // then and there would be no call to end.
    task.documents = {{file("long.txt", tasks::textLines(300)), cas::kFileAscii, 0}};
    const int16_t handle = submit(a, task);
    advance(30);
    ASSERT_EQ(header(a, handle).eventStatus.get(), manager::kStatusTransmitting);
    ASSERT_EQ(a.eventControl(handle, 1), 0);
    cas::BoardStatusRecord boards[2];
    ASSERT_EQ(a.boardStatus(0, boards), 0);
    // The two ends differ: the receiving board is idle immediately, while the sending board stays
    // in state 'A' until up to five seconds later.
    EXPECT_EQ(boards[0].state, 'A');
    EXPECT_EQ(boards[1].state, 'I');
    advance(5);
    ASSERT_EQ(a.boardStatus(0, boards), 0);
    EXPECT_EQ(boards[0].state, 'I');
    advance(600);
    // The pages already sent must not turn up as a fax, and the deleted event leaves no log entry,
    // even long afterwards.
    EXPECT_EQ(handles(a, manager::kReceiveQueue), std::vector<int16_t>{});
    EXPECT_EQ(handles(a, manager::kLogQueue), std::vector<int16_t>{});
}

TEST_F(Events, FailedCallsAreRetriedAsTheCodeListSays) {
    auto& a = admin();
    ASSERT_EQ(casd_.casctl({"network", "add", "555-0177", "--busy"}).status, 0);
    // Defaults: busy, no answer, line dropped and no response are retried, 3 times, after 2, 5
    // and 10 minutes.
    Task task;
    task.phone = "555-0177";
    task.documents = {{file("a.txt", "a\r\n"), cas::kFileAscii, 0}};
    const int16_t handle = submit(a, task);
    advance(5);
    cas::ControlFileHeader h = header(a, handle);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusWaiting);
    EXPECT_EQ(h.errorCount.get(), 1);
    // Steps to one second before the two minutes are up and then over the edge, which pins the
    // delay to the second: 119 still waits, 120 dials.
    advance(119);
    EXPECT_EQ(header(a, handle).eventStatus.get(), manager::kStatusWaiting);
    advance(1);
    EXPECT_EQ(header(a, handle).eventStatus.get(), manager::kStatusDialling);
    // The rest of the schedule: the second attempt fails within 5 seconds, then 5 minutes, the
    // third attempt, 10 minutes, the fourth. That is 915 seconds, and 4 errors are the first call
    // plus 3 retries.
    advance(5 + 300 + 5 + 600 + 5);
    h = header(a, handle);
    EXPECT_EQ(h.eventStatus.get(), manager::failureCode(manager::kFailBusy));
    EXPECT_EQ(h.errorCount.get(), 4);
    // A single entry: the failures in between are counted in the event but not logged one by one.
    EXPECT_EQ(handles(a, manager::kLogQueue), std::vector<int16_t>{handle});

    // Not in the list: to the log at the first failure.
    task.phone = "555-0666";
    const int16_t unknown = submit(a, task, "unknown.ctl");
    advance(5);
    h = header(a, unknown);
    EXPECT_EQ(h.eventStatus.get(), manager::failureCode(manager::kFailUnknownStation));
    EXPECT_EQ(h.errorCount.get(), 1);
    // A call to ourselves while incoming calls are refused is not answered.
    ASSERT_EQ(a.setSetting(manager::kSettingRetries, 0), 0);
    ASSERT_EQ(a.setSetting(manager::kSettingRefuseCalls, 1), 0);
    task.phone = "555-0102";
    const int16_t refused = submit(a, task, "refused.ctl");
    advance(60);
    EXPECT_EQ(header(a, refused).eventStatus.get(), manager::failureCode(manager::kFailNoAnswer));
}

TEST_F(Events, DestinationsAreCheckedBeforeTheyAreDialled) {
    addUser("alice");
    auto alice = connect("alice");
    const struct {
        const char* number;
        const char* billing;
        int16_t code;
    } cases[] = {
        {"555-0102", "", 0},
        {"{Head Office}", "", 0},
        {"", "", manager::failureCode(manager::kFailBadNumber)},
        {"555 CALL", "", manager::failureCode(manager::kFailBadNumber)},
        {"+44 20 7946 0000", "", manager::failureCode(manager::kFailInternational)},
    };
    // Alice has the rights of a new user, which do not cover international numbers; the
    // administrator gets 0 for the same number below.
    for (const auto& c : cases) EXPECT_EQ(alice->checkDestination(c.number, c.billing), c.code) << c.number;
    EXPECT_EQ(admin().checkDestination("+44 20 7946 0000", ""), 0);
    // Makes a billing text compulsory. It must come after the loop, since the cases there have
    // none and would get the billing code. Blanks count as no text.
    ASSERT_EQ(admin().setSetting(manager::kSettingSending, 1), 0);
    EXPECT_EQ(alice->checkDestination("555-0102", "  "), manager::failureCode(manager::kFailBillingRequired));
    EXPECT_EQ(alice->checkDestination("555-0102", "dept 7"), 0);
}

TEST_F(Events, PrintingPutsTheDocumentsOnTheManagersPrinter) {
    addUser("alice");
    auto alice = connect("alice");
    Task task = twoDocuments();
    task.date = cas::packDosDate(2099, 1, 1);
    const int16_t handle = submit(*alice, task);
    EXPECT_EQ(alice->eventFileCommand(handle, 2), manager::kErrBadValue);
    // The result is the number of pages printed, here the cover, the text page and the picture.
    // The event is still waiting to be sent, so printing does not depend on the call.
    EXPECT_EQ(alice->eventFileCommand(handle, 1), 3);
    // The first job gets number 1, so the refused command before it used up no number.
    const Bytes job = tasks::readFile(casd_.spool() + "/printer/JOB00001.DCX");
    std::vector<std::span<const uint8_t>> pages;
    ASSERT_EQ(manager::dcxPages(job, pages), "");
    EXPECT_EQ(pages.size(), 3u);
    // A file already in the printer folder under the next job's name is left alone.
    const std::string foreign = casd_.spool() + "/printer/JOB00002.DCX";
    tasks::writeFile(foreign, Bytes{'k', 'e', 'e', 'p'});
    // Number 2 is taken by the foreign file, so the job moves on to JOB00003.DCX and overwrites
    // nothing.
    EXPECT_EQ(alice->eventFileCommand(handle, 1), 3);
    EXPECT_EQ(tasks::readFile(foreign), (Bytes{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(manager::dcxPages(tasks::readFile(casd_.spool() + "/printer/JOB00003.DCX"), pages), "");
    EXPECT_EQ(pages.size(), 3u);
    Task poll;
    poll.type = cas::kEventPolledReceive;
    poll.date = task.date;
    // A poll that has fetched nothing has no pages; that is a result of 0 and not an error.
    EXPECT_EQ(alice->eventFileCommand(submit(*alice, poll, "poll.ctl"), 1), 0); // nothing to print
    setRights("alice", manager::kTemplateRights & ~manager::kRightServerPrinter);
    EXPECT_EQ(connect("alice")->eventFileCommand(handle, 1), manager::kErrAccessDenied);
}

// The daemon is killed in the middle of a call and started again. The event must neither vanish
// nor end up sent twice.
TEST_F(Events, AKillDuringATransmissionLosesAndRepeatsNothing) {
    auto& a = admin();
    Task task;
    task.documents = {{file("long.txt", tasks::textLines(200)), cas::kFileAscii, 0}};
    const int16_t handle = submit(a, task);
    advance(40);
    ASSERT_EQ(header(a, handle).eventStatus.get(), manager::kStatusTransmitting);
    // At least one page must be out before the kill, or the count of 0 after the restart would
    // prove nothing.
    ASSERT_GT(header(a, handle).pagesSent.get(), 0u);
    // Drops the connection to the process about to be killed, so that the next admin() opens a new
    // one. The reference a refers to the deleted client from here on and must not be used again.
    admin_.reset();
    casd_.kill();
    ASSERT_TRUE(casd_.start()) << casd_.error();

    // The cut-off call waits again from its first page; nothing arrived.
    cas::ControlFileHeader h = header(admin(), handle);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusWaiting);
    EXPECT_EQ(h.pagesSent.get(), 0u);
    EXPECT_EQ(handles(admin(), manager::kReceiveQueue), std::vector<int16_t>{});
    cas::BoardStatusRecord boards[2];
    ASSERT_EQ(admin().boardStatus(0, boards), 0);
    EXPECT_EQ(boards[0].state, 'I');
    advance(900);
    EXPECT_EQ(handles(admin(), manager::kLogQueue).size(), 2u); // the send and the reception, once each
    ASSERT_EQ(handles(admin(), manager::kReceiveQueue).size(), 1u);
    // The 200 lines make four pages. All four must be there, because the repeated call starts
    // again from the first page.
    EXPECT_EQ(header(admin(), handles(admin(), manager::kReceiveQueue)[0]).totalPages.get(), 4u);
}

// A printer command that takes the job, then waits for the test to let it go: it ends by
// marking itself finished (or on its own after 20 seconds).
class SlowPrinter : public Events {
protected:
    SlowPrinter() : Events(options()) {}
    // Static because options() runs before the fixture exists, and because the daemon's command
    // line and the test body must name the same folder. It lasts until the program ends.
    static testsupport::TempDir& gate() {
        static testsupport::TempDir dir;
        return dir;
    }
    static testsupport::Casd::Options options() {
        testsupport::Casd::Options o;
        // The shell first copies the job to job.dcx, then looks for the file "go" up to 400 times,
        // 0.05 seconds apart, and at last creates "finished". The test uses these three files to
        // see and steer how far the printer is.
        o.extraArgs = {"--printer", "|cat > " + gate().file("job.dcx") + "; for i in $(seq 400); do [ -e " +
                                        gate().file("go") + " ] && break; sleep 0.05; done; touch " +
                                        gate().file("finished")};
        return o;
    }
};

TEST_F(SlowPrinter, OthersAreServedWhileThePrinterTakesItsTime) {
    // The folder outlives a single run of the test. If the test is repeated in the same process,
    // an old "go" would let the printer pass without waiting and an old "finished" would fail the
    // check below.
    for (const char* left : {"job.dcx", "go", "finished"}) std::filesystem::remove(gate().file(left));
    const int16_t handle = submit(admin(), [&] {
        Task t = twoDocuments();
        t.date = cas::packDosDate(2099, 1, 1);
        return t;
    }());
    ASSERT_GT(handle, 0);
    // The print call blocks until the command ends, so it gets a connection and a thread of its
    // own.
    auto printing = connect();
    int16_t printed = 0;
    std::thread job([&] { printed = printing->eventFileCommand(handle, 1); });
    // Waits up to 20 seconds for the command to start. The file appears as soon as the shell opens
    // it, so its contents may still be incomplete; they are read only after the join.
    for (int i = 0; i < 2000 && !std::filesystem::exists(gate().file("job.dcx")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // While the command still holds the job, another caller gets his answer.
    EXPECT_GE(connect()->queueStatus(manager::kSendQueue), 0);
    // Shows that the answer came while the command was still running and not after it had ended.
    EXPECT_FALSE(std::filesystem::exists(gate().file("finished")));
    tasks::writeFile(gate().file("go"), Bytes{});
    // printed is written by the other thread and may be read only after this join.
    job.join();
    EXPECT_EQ(printed, 3);
    std::vector<std::span<const uint8_t>> pages;
    ASSERT_EQ(manager::dcxPages(tasks::readFile(gate().file("job.dcx")), pages), "");
    EXPECT_EQ(pages.size(), 3u);
}

} // namespace
