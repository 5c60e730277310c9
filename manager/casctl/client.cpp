/*
 * Turns typed C++ calls into CAS calls on one socket connection and builds the item-coded requests
 * that the phonebook calls take. A connect must come first; after that the methods hand their
 * arguments to the calling layer with connection_ and pass its result back. Where casctl wants
 * another shape, the method converts: file handles become descriptors, text goes into record
 * fields, pages of member ids become one vector. Phonebook searches and reads share reply_, so a
 * reply must be decoded before the next one overwrites it.
 */
#include "manager/casctl/client.h"

#include "common/cas/install_words.h"
#include "common/cas/phonebook_items.h"

#include "common/cas/calls.h"
#include "common/cas/manager_calls.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace casctl {

// Builds one store item with the fields nested in it. The fax and voice numbers are items inside
// that one, so each begin needs its own end before the next sibling is written. The result is what
// Client::store takes as its request.
std::vector<uint8_t> storeRequest(const Entry& e) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore);
    // An id of 0 means there is none, so the item is left out instead of being written as zero.
    if (e.id) w.word(cas::kTagId, e.id);
    // The owner travels as two raw bytes, low byte first: 0x1234 becomes 34 12.
    const uint8_t owner[2] = {uint8_t(e.owner), uint8_t(e.owner >> 8)};
    w.word(cas::kTagType, e.type)
        .word(cas::kTagVisibility, e.visibility)
        .word(cas::kTagBinaryFlag, e.bft)
        .word(cas::kTagSendTime, e.time)
        .bytes(cas::kTagOwner, owner)
        .string(cas::kTagName, e.name)
        .string(cas::kTagCompany, e.company)
        .string(cas::kTagPollCode, e.pollCode)
        .string(cas::kTagAudit, e.audit);
    if (e.revision) w.word(cas::kTagRevised, e.revision);
    w.begin(cas::kTagFax)
        .string(cas::kTagCountry, e.faxCountry)
        .string(cas::kTagArea, e.faxArea)
        .string(cas::kTagNumber, e.faxNumber)
        .end();
    w.begin(cas::kTagVoice)
        .string(cas::kTagCountry, e.voiceCountry)
        .string(cas::kTagArea, e.voiceArea)
        .string(cas::kTagNumber, e.voiceNumber)
        .end();
    w.end();
    return w.take();
}

namespace {

// Hands the socket's ownership to the caller while `keep` retains a plain pointer to the same heap
// object. Moving the unique_ptr does not move the socket, so the pointer holds for as long as the
// new owner keeps it.
std::unique_ptr<cas::SocketTransport> newSocket(cas::SocketTransport*& keep) {
    auto socket = std::make_unique<cas::SocketTransport>();
    keep = socket.get();
    return socket;
}

} // namespace

// socket_ is written from within connection_'s initialiser. This works because socket_ is declared
// before connection_ and has no initialiser of its own; declared after it with a default value, it
// would lose the pointer again.
Client::Client()
    : connection_(newSocket(socket_), std::make_unique<cas::HostFileNaming>(), cas::kDefaultMultiplex) {}

bool Client::connect(uint8_t multiplex, const std::string& claimedUser) {
    return connectTo(cas::socketPath(multiplex), multiplex, claimedUser);
}

bool Client::connectTo(const std::string& socketPath, uint8_t multiplex, const std::string& claimedUser) {
    connection_.setMultiplex(multiplex);
    std::string user = claimedUser;
    // The environment is asked only when the caller names no user. With the variable unset as
    // well, the empty name is passed on.
    if (user.empty())
        if (const char* env = std::getenv("DOSHOST_CAS_USER")) user = env;
    return socket_->open(socketPath, user);
}

// `regs` works both ways: the caller fills in the inputs and finds the answers there. AX is read
// as signed, so 0xFFFE comes back as -2 and an error can be told from a count by its sign.
int16_t Client::call(uint8_t al, cas::Registers& regs, std::span<uint8_t> buffer) {
    connection_.call(al, regs, buffer);
    return int16_t(regs.ax);
}

int16_t Client::call(uint8_t al, cas::Registers& regs, std::span<uint8_t> buffer,
                     std::span<const int> descriptors, int* received) {
    connection_.call(al, regs, buffer, descriptors, received);
    return int16_t(regs.ax);
}

int16_t Client::submit(const std::string& controlPath, int16_t& handle) {
    return cas::CasSubmitTask(controlPath, handle, connection_);
}

int16_t Client::submitFromEvent(int16_t event, const std::string& controlPath) {
    return cas::CasSubmitFromEvent(event, controlPath, connection_);
}

int16_t Client::findEvent(int16_t& event, uint8_t queue, uint8_t direction, cas::ControlFileHeader& header,
                          uint8_t& flag) {
    return cas::CasFindEvent(event, queue, direction, header, flag, connection_);
}

int16_t Client::stepEvent(uint8_t queue, cas::ControlFileHeader& header, int16_t& event, uint8_t& flag) {
    return cas::CasStepEvent(queue, header, event, flag, connection_);
}

int16_t Client::readEvent(int16_t event, cas::ControlFileHeader& header, uint8_t& flag) {
    return cas::CasReadEvent(event, header, flag, connection_);
}

int16_t Client::queueStatus(uint8_t queue) {
    return cas::CasQueueStatus(queue, connection_);
}

namespace {

// The handle a file call answers is, on this connection, a host descriptor.
template <class Open> int16_t descriptorOf(int& fd, Open open) {
    // Starting from -1 makes a call that fails without giving a handle leave `fd` at -1, not at a
    // number that could be some other open descriptor.
    int16_t handle = -1;
    const int16_t ax = open(handle);
    fd = handle;
    return ax;
}

} // namespace

int16_t Client::openFile(int16_t event, uint16_t number, int& fd) {
    return descriptorOf(fd, [&](int16_t& h) { return cas::CasOpenFile(event, number, h, connection_); });
}

int16_t Client::openFileAsPdf(int16_t event, uint16_t number, int& fd) {
    return descriptorOf(fd, [&](int16_t& h) { return cas::CasOpenFileAsPdf(event, number, h, connection_); });
}

int16_t Client::openFileAsTiff(int16_t event, uint16_t number, int& fd) {
    return descriptorOf(fd,
                        [&](int16_t& h) { return cas::CasOpenFileAsTiff(event, number, h, connection_); });
}

int16_t Client::openServerFile(const std::string& name, int& fd) {
    return descriptorOf(fd, [&](int16_t& h) { return cas::CasOpenServerFile(name, h, connection_); });
}

int16_t Client::eventControl(int16_t event, uint8_t mode) {
    return cas::CasEventControl(event, mode, connection_);
}

int16_t Client::reschedule(int16_t event, uint16_t dosTime, uint16_t dosDate) {
    return cas::CasRescheduleEvent(event, dosTime, dosDate, connection_);
}

int16_t Client::eventQuery(int16_t event, uint16_t& word) {
    // With this start value `word` reads 0xFFFF when the call leaves CX untouched.
    int16_t cx = -1;
    int16_t ax = cas::CasEventQuery(event, cx, connection_);
    word = uint16_t(cx);
    return ax;
}

int16_t Client::eventFileCommand(int16_t event, uint8_t command) {
    return cas::CasEventFileCommand(event, command, connection_);
}

int16_t Client::checkDestination(const std::string& number, const std::string& billing) {
    cas::DestinationCheckRecord record{};
    cas::setField(record.faxNumber, number);
    cas::setField(record.billing, billing);
    return cas::CasCheckDestination(record, connection_);
}

uint16_t Client::installCheck(uint16_t request, cas::Registers* out) {
    const cas::InstallAnswer answer = cas::CasAskInstalled(request, connection_);
    // The version puts the minor number in the high byte and the major in the low one: major 1,
    // minor 2 gives 0x0201.
    if (out) *out = {answer.word, uint16_t(answer.minor << 8 | answer.major), 0, 0};
    return answer.word;
}

int16_t Client::serverInfo(cas::ServerInfoRecord& info) {
    return cas::CasServerInfo(info, connection_);
}

int16_t Client::readUser(uint16_t number, uint8_t direction, cas::UserRecord& user, uint16_t& neighbour) {
    return cas::CasReadUser(int16_t(number), direction, user, neighbour, connection_);
}

int16_t Client::readAnyUser(uint16_t number, cas::UserRecord& user, uint16_t& next, uint16_t& flags) {
    return cas::CasReadAnyUser(number, user, next, flags, connection_);
}

int16_t Client::writeUser(cas::UserRecord& user) {
    return cas::CasWriteUser(user, connection_);
}

int16_t Client::findUser(uint16_t mode, const std::string& text, cas::UserRecord& user, uint16_t& cx) {
    // The record takes the search text in and is the place for the result, so what the caller had
    // in `user` is gone even when the call fails.
    cas::clearRecord(user);
    cas::setField(user.userName, text);
    return cas::CasFindUser(mode, user, cx, connection_);
}

int16_t Client::loginInfo(uint16_t& number, uint16_t& rights) {
    return cas::CasLoginInfo(number, rights, connection_);
}

int16_t Client::getSetting(uint16_t selector, uint16_t& value) {
    return cas::CasGetSetting(selector, value, connection_);
}

int16_t Client::setSetting(uint16_t selector, uint16_t value) {
    return cas::CasSetSetting(selector, value, connection_);
}

int16_t Client::codeList(bool write, cas::CodeListRecord& record) {
    return cas::CasCodeList(write ? 1 : 0, record, connection_);
}

int16_t Client::boardStatus(uint16_t pair, cas::BoardStatusRecord (&boards)[2]) {
    uint16_t cx = 0;
    return cas::CasBoardStatus(pair, boards, cx, connection_);
}

int16_t Client::openSession(std::span<const uint8_t> fields, uint16_t& session, std::string* serverName) {
    cas::ItemWriter w;
    w.tagList(cas::kTagFieldList, fields);
    std::string name;
    int16_t ax = cas::CasPhonebookOpen(w.data(), session, name, connection_);
    // The caller's string changes only when the session opened; after a refusal it keeps its old
    // text.
    if (serverName && ax == 0) *serverName = name;
    return ax;
}

int16_t Client::closeSession(uint16_t session) {
    return cas::CasPhonebookClose(session, connection_);
}

int16_t Client::search(uint16_t session, const std::vector<uint8_t>& request) {
    // reply_ is both the request and the answer buffer. Without the clearing, bytes of an earlier
    // reply would follow a shorter request; one longer than the buffer is cut to its size.
    reply_.fill(0);
    std::copy_n(request.begin(), std::min(request.size(), reply_.size()), reply_.begin());
    return cas::CasPhonebookSearch(session, reply_, connection_);
}

int16_t Client::searchPosition(uint16_t session, int16_t position) {
    return search(
        session,
        cas::ItemWriter().begin(cas::kTagSearchKey).word(cas::kTagPosition, uint16_t(position)).end().take());
}

int16_t Client::searchId(uint16_t session, uint16_t id) {
    return search(session, cas::ItemWriter().begin(cas::kTagSearchKey).word(cas::kTagId, id).end().take());
}

int16_t Client::searchName(uint16_t session, const std::string& name) {
    return search(session,
                  cas::ItemWriter().begin(cas::kTagSearchKey).string(cas::kTagName, name).end().take());
}

int16_t Client::readNext(uint16_t session, uint8_t direction) {
    // Wiping the last entry first means a failed read does not leave it in reply() to be decoded a
    // second time.
    reply_.fill(0);
    return cas::CasPhonebookReadNext(session, direction, reply_, connection_);
}

int16_t Client::store(uint16_t session, std::span<const uint8_t> request, uint16_t& id) {
    return cas::CasPhonebookStore(session, request, id, connection_);
}

int16_t Client::remove(uint16_t session, uint16_t id) {
    return cas::CasPhonebookDelete(session, id, connection_);
}

int16_t Client::addMember(uint16_t group, uint16_t member) {
    return cas::CasGroupAddMember(group, member, connection_);
}

int16_t Client::removeMember(uint16_t group, uint16_t member) {
    return cas::CasGroupRemoveMember(group, member, connection_);
}

// Asks for page 0, 1, 2 and so on. The result of each page steers the loop: negative is an error,
// positive means that another page follows, and 0 marks the last one.
int16_t Client::members(uint16_t group, std::vector<uint16_t>& ids) {
    ids.clear();
    for (uint16_t page = 0;; ++page) {
        std::vector<uint16_t> more;
        int16_t ax = cas::CasGroupMembers(group, page, more, connection_);
        // `ids` still holds the pages read before the error, so a caller must look at the result
        // before using the list.
        if (ax < 0) return ax;
        // The ids are added before the test for 0 because the last page carries members too.
        ids.insert(ids.end(), more.begin(), more.end());
        if (ax == 0) return 0;
    }
}

} // namespace casctl
