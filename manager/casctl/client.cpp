#include "manager/casctl/client.h"

#include "common/cas/install_words.h"
#include "common/cas/phonebook_items.h"

#include "host/dos/dos.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace casctl {

namespace {

template <typename R> std::span<uint8_t> bytesOf(R& record) {
    return cas::recordBytes(record);
}

void readNumber(const cas::Item& item, std::string& country, std::string& area, std::string& number) {
    cas::ItemReader parts(item);
    cas::Item part;
    while (parts.next(part)) {
        if (part.tag == cas::kTagCountry) country = part.text();
        if (part.tag == cas::kTagArea) area = part.text();
        if (part.tag == cas::kTagNumber) number = part.text();
    }
}

} // namespace

bool decodeEntry(std::span<const uint8_t> reply, Entry& entry) {
    entry = {};
    cas::ItemReader top(reply);
    cas::Item outer;
    if (!top.next(outer) || outer.tag != cas::kTagStore) return false;
    cas::ItemReader fields(outer);
    cas::Item item;
    while (fields.next(item)) {
        uint16_t word = item.word().value_or(0);
        switch (item.tag) {
        case cas::kTagId:
            entry.id = word;
            break;
        case cas::kTagType:
            entry.type = word;
            break;
        case cas::kTagRevised:
            entry.revision = word;
            break;
        case cas::kTagOwner:
            if (item.contents.size() == 2) entry.owner = uint16_t(item.contents[0] | item.contents[1] << 8);
            break;
        case cas::kTagPosition:
            entry.position = word;
            break;
        case cas::kTagBinaryFlag:
            entry.bft = word;
            break;
        case cas::kTagVisibility:
            entry.visibility = word;
            break;
        case cas::kTagSendTime:
            entry.time = word;
            break;
        case cas::kTagName:
            entry.name = item.text();
            break;
        case cas::kTagCompany:
            entry.company = item.text();
            break;
        case cas::kTagPollCode:
            entry.pollCode = item.text();
            break;
        case cas::kTagAudit:
            entry.audit = item.text();
            break;
        case cas::kTagFax:
            readNumber(item, entry.faxCountry, entry.faxArea, entry.faxNumber);
            break;
        case cas::kTagVoice:
            readNumber(item, entry.voiceCountry, entry.voiceArea, entry.voiceNumber);
            break;
        default:
            break;
        }
    }
    return fields.error() == cas::ItemError::None;
}

std::vector<uint8_t> storeRequest(const Entry& e) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore);
    if (e.id) w.word(cas::kTagId, e.id);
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

bool Client::connect(uint8_t multiplex, const std::string& claimedUser) {
    return connectTo(cas::socketPath(multiplex), multiplex, claimedUser);
}

bool Client::connectTo(const std::string& socketPath, uint8_t multiplex, const std::string& claimedUser) {
    multiplex_ = multiplex;
    std::string user = claimedUser;
    if (user.empty())
        if (const char* env = std::getenv("DOSHOST_CAS_USER")) user = env;
    if (!cas::socketDirectoryTrusted(cas::socketDirectory())) return false;
    return connection_.open(socketPath, user);
}

int16_t Client::call(uint8_t al, cas::Registers& regs, std::span<uint8_t> buffer) {
    regs.ax = uint16_t(multiplex_ << 8 | al);
    const cas::Registers in = regs;
    if (!connection_.call(regs, buffer)) regs = in;
    return int16_t(regs.ax);
}

int16_t Client::call(uint8_t al, cas::Registers& regs, std::span<uint8_t> buffer,
                     std::span<const int> descriptors, int* received) {
    regs.ax = uint16_t(multiplex_ << 8 | al);
    const cas::Registers in = regs;
    if (received) *received = -1;
    if (!connection_.call(regs, buffer, descriptors, received)) regs = in;
    return int16_t(regs.ax);
}

namespace {

// Opens a path as written in a control file: a DOS path through the drive map, else as it is.
int openDocument(const std::string& path) {
    std::string host;
    if (dos::hostPath(path, host) == dos::kOk) {
        int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool readAt(int fd, size_t offset, void* out, size_t size) {
    return ::pread(fd, out, size, off_t(offset)) == ssize_t(size);
}

} // namespace

int16_t Client::submitWith(uint8_t al, int16_t event, const std::string& controlPath, bool withDocuments) {
    std::vector<int> fds;
    auto closeAll = [&] {
        for (int fd : fds) ::close(fd);
    };
    int control = openDocument(controlPath);
    if (control < 0) return int16_t(-int(dos::kFileNotFound));
    fds.push_back(control);
    cas::ControlFileHeader header;
    if (withDocuments && readAt(control, 0, &header, sizeof header)) {
        for (unsigned i = 0; i < header.fileCount.get(); ++i) {
            cas::FileTransferRecord record;
            if (!readAt(control, header.firstFileOffset.get() + i * sizeof record, &record, sizeof record))
                break;
            const std::string path = cas::fieldText(record.path);
            if (path.empty() || path[0] == '*') continue;
            int fd = openDocument(path);
            if (fd < 0) {
                closeAll();
                return int16_t(-int(dos::kFileNotFound));
            }
            fds.push_back(fd);
        }
    }
    std::vector<uint8_t> buffer(controlPath.begin(), controlPath.end());
    buffer.push_back(0);
    cas::Registers regs{0, uint16_t(event), 0, 0};
    int16_t ax = call(al, regs, buffer, fds, nullptr);
    closeAll();
    return ax;
}

int16_t Client::submit(const std::string& controlPath, int16_t& handle) {
    handle = submitWith(0x01, 0, controlPath, true);
    return handle;
}

int16_t Client::submitFromEvent(int16_t event, const std::string& controlPath) {
    return submitWith(0xA3, event, controlPath, false);
}

int16_t Client::findEvent(int16_t& event, uint8_t queue, uint8_t direction, cas::ControlFileHeader& header,
                          uint8_t& flag) {
    cas::Registers regs{0, uint16_t(event), uint16_t(direction << 8 | queue), 0};
    int16_t ax = call(0xA0, regs, bytesOf(header));
    event = int16_t(regs.bx);
    flag = uint8_t(regs.cx >> 8);
    return ax;
}

int16_t Client::stepEvent(uint8_t queue, cas::ControlFileHeader& header, int16_t& event, uint8_t& flag) {
    cas::Registers regs{0, 0, queue, 0};
    int16_t ax = call(0xA1, regs, bytesOf(header));
    event = int16_t(regs.bx);
    flag = uint8_t(regs.cx >> 8);
    return ax;
}

int16_t Client::readEvent(int16_t event, cas::ControlFileHeader& header, uint8_t& flag) {
    cas::Registers regs{0, uint16_t(event), 0, 0};
    int16_t ax = call(0xA2, regs, bytesOf(header));
    flag = uint8_t(regs.cx >> 8);
    return ax;
}

int16_t Client::queueStatus(uint8_t queue) {
    cas::Registers regs{0, 0, 0, queue};
    return call(0x11, regs);
}

int16_t Client::openFile(int16_t event, uint16_t number, int& fd) {
    cas::Registers regs{0, uint16_t(event), number, 0x00FF};
    int16_t ax = call(0x07, regs, {}, {}, &fd);
    if (ax != 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return ax;
}

int16_t Client::openServerFile(const std::string& name, int& fd) {
    std::vector<uint8_t> buffer(name.begin(), name.end());
    buffer.push_back(0);
    cas::Registers regs;
    int16_t ax = call(0xB7, regs, buffer, {}, &fd);
    if (ax != 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return ax;
}

int16_t Client::eventControl(int16_t event, uint8_t mode) {
    cas::Registers regs{0, uint16_t(event), mode, 0};
    return call(0xB2, regs);
}

int16_t Client::reschedule(int16_t event, uint16_t dosTime, uint16_t dosDate) {
    cas::Registers regs{0, uint16_t(event), dosTime, dosDate};
    return call(0xB6, regs);
}

int16_t Client::eventQuery(int16_t event, uint16_t& word) {
    cas::Registers regs{0, uint16_t(event), 0xFFFF, 0};
    int16_t ax = call(0xB8, regs);
    word = regs.cx;
    return ax;
}

int16_t Client::eventFileCommand(int16_t event, uint8_t command) {
    cas::Registers regs{0, uint16_t(event), command, 0};
    return call(0xA4, regs);
}

int16_t Client::checkDestination(const std::string& number, const std::string& billing) {
    cas::DestinationCheckRecord record{};
    cas::setField(record.faxNumber, number);
    cas::setField(record.billing, billing);
    cas::Registers regs;
    return call(0xB1, regs, bytesOf(record));
}

uint16_t Client::installCheck(uint16_t request, cas::Registers* out) {
    cas::Registers regs{0, cas::kIdentWord1, cas::kIdentWord2, request};
    call(0x00, regs);
    if (out) *out = regs;
    return regs.ax;
}

int16_t Client::serverInfo(cas::ServerInfoRecord& info) {
    cas::clearRecord(info);
    cas::Registers regs;
    return call(0xA5, regs, bytesOf(info));
}

int16_t Client::readUser(uint16_t number, uint8_t direction, cas::UserRecord& user, uint16_t& neighbour) {
    cas::Registers regs{0, number, direction, 0};
    int16_t ax = call(0xAD, regs, bytesOf(user));
    neighbour = regs.cx;
    return ax;
}

int16_t Client::readAnyUser(uint16_t number, cas::UserRecord& user, uint16_t& next, uint16_t& flags) {
    cas::Registers regs{0, number, 0, 0};
    int16_t ax = call(0xE2, regs, bytesOf(user));
    next = regs.cx;
    flags = regs.dx;
    return ax;
}

int16_t Client::writeUser(cas::UserRecord& user) {
    cas::Registers regs;
    return call(0xAB, regs, bytesOf(user));
}

int16_t Client::findUser(uint16_t mode, const std::string& text, cas::UserRecord& user, uint16_t& cx) {
    cas::clearRecord(user);
    cas::setField(user.userName, text);
    cas::Registers regs{0, 0, mode, 0};
    int16_t ax = call(0xAC, regs, bytesOf(user));
    cx = regs.cx;
    return ax;
}

int16_t Client::loginInfo(uint16_t& number, uint16_t& rights) {
    cas::Registers regs;
    int16_t ax = call(0xB0, regs);
    number = regs.bx;
    rights = regs.cx;
    return ax;
}

int16_t Client::getSetting(uint16_t selector, uint16_t& value) {
    cas::Registers regs{0, 0, selector, 0};
    int16_t ax = call(0xA7, regs);
    value = regs.dx;
    return ax;
}

int16_t Client::setSetting(uint16_t selector, uint16_t value) {
    cas::Registers regs{0, 0, selector, value};
    return call(0xA8, regs);
}

int16_t Client::codeList(bool write, cas::CodeListRecord& record) {
    cas::Registers regs{0, uint16_t(write ? 1 : 0), 0, 0};
    return call(0xAA, regs, bytesOf(record));
}

int16_t Client::boardStatus(uint16_t pair, cas::BoardStatusRecord (&boards)[2]) {
    std::vector<uint8_t> buffer(2 * sizeof(cas::BoardStatusRecord));
    cas::Registers regs{0, 0, pair, 0};
    int16_t ax = call(0xA6, regs, buffer);
    cas::loadRecord(buffer, boards[0]);
    cas::loadRecord(std::span<const uint8_t>(buffer).subspan(sizeof(cas::BoardStatusRecord)), boards[1]);
    return ax;
}

int16_t Client::openSession(std::span<const uint8_t> fields, uint16_t& session, std::string* serverName) {
    cas::ItemWriter w;
    w.tagList(cas::kTagFieldList, fields);
    std::vector<uint8_t> buffer(512);
    std::copy(w.data().begin(), w.data().end(), buffer.begin());
    cas::Registers regs;
    int16_t ax = call(0x90, regs, buffer);
    session = regs.bx;
    if (serverName && ax == 0) {
        const char* name = reinterpret_cast<const char*>(buffer.data() + w.data().size());
        *serverName = std::string(name, strnlen(name, buffer.size() - w.data().size()));
    }
    return ax;
}

int16_t Client::closeSession(uint16_t session) {
    cas::Registers regs{0, session, 0, 0};
    return call(0x91, regs);
}

int16_t Client::search(uint16_t session, const std::vector<uint8_t>& request) {
    std::fill(reply_.begin(), reply_.end(), 0);
    std::copy(request.begin(), request.end(), reply_.begin());
    cas::Registers regs{0, session, 0, 0};
    return call(0x93, regs, reply_);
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
    std::fill(reply_.begin(), reply_.end(), 0);
    cas::Registers regs{0, session, direction, 0};
    return call(0x94, regs, reply_);
}

int16_t Client::store(uint16_t session, std::span<const uint8_t> request, uint16_t& id) {
    std::vector<uint8_t> buffer(std::max<size_t>(512, request.size()));
    std::copy(request.begin(), request.end(), buffer.begin());
    cas::Registers regs{0, session, 0, 0};
    int16_t ax = call(0x95, regs, buffer);
    id = regs.bx;
    return ax;
}

int16_t Client::remove(uint16_t session, uint16_t id) {
    cas::Registers regs{0, session, 0, id};
    return call(0x96, regs);
}

int16_t Client::addMember(uint16_t group, uint16_t member) {
    cas::Registers regs{0, 0, group, member};
    return call(0x97, regs);
}

int16_t Client::removeMember(uint16_t group, uint16_t member) {
    cas::Registers regs{0, 0, group, member};
    return call(0x98, regs);
}

int16_t Client::members(uint16_t group, std::vector<uint16_t>& ids) {
    ids.clear();
    for (uint16_t page = 0;; ++page) {
        std::vector<uint8_t> buffer(512);
        cas::Registers regs{0, page, group, 0};
        int16_t ax = call(0x99, regs, buffer);
        if (ax < 0) return ax;
        for (size_t i = 0; i < regs.cx && i < 256; ++i) ids.push_back(cas::loadLe16(buffer.data() + 2 * i));
        if (ax == 0) return 0;
    }
}

} // namespace casctl
