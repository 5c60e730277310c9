// A CAS client on a connection of its own: the calls casctl makes, typed, plus the decoding of
// phonebook entries. Tests and benchmarks use it too, to speak as several users in one process.
#pragma once

#include "common/cas/connection.h"
#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "common/cas/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace casctl {

// A phonebook entry as the manager returns it (every field of the reply).
using Entry = cas::EntryRecord;

// Decodes a 93h/94h reply; false when it is not one entry item.
inline bool decodeEntry(std::span<const uint8_t> reply, Entry& entry) {
    return cas::decodeEntryRecord(reply, entry);
}
// A store request (E3h) holding every field of `entry`; the id only when nonzero.
std::vector<uint8_t> storeRequest(const Entry& entry);

// casctl's connection: a socket of its own, host paths and host descriptors. The typed calls
// are the calling layer's; these take and give what casctl and the tests hold (descriptors,
// names as text, whole member lists).
class Client {
public:
    Client();

    // Connects to the manager of `multiplex` in the usual socket folder, as `claimedUser`
    // (honoured by a manager in test mode; empty: DOSHOST_CAS_USER). False when none answers.
    bool connect(uint8_t multiplex, const std::string& claimedUser = "");
    bool connectTo(const std::string& socketPath, uint8_t multiplex, const std::string& claimedUser);
    uint8_t multiplex() const { return connection_.multiplex(); }
    // After a failed connect: the manager there speaks another protocol version.
    const cas::Connection& socket() const { return socket_->socket(); }
    cas::ManagerConnection& connection() { return connection_; }

    // One call with AH = the multiplex number and AL = `al`; returns AX (the registers hold the
    // rest). A broken connection answers with AX unchanged, as no manager would.
    int16_t call(uint8_t al, cas::Registers& regs, std::span<uint8_t> buffer = {});
    // The same with descriptors for the manager and, in `received`, the one it hands back (-1
    // when none; the caller owns it).
    int16_t call(uint8_t al, cas::Registers& regs, std::span<uint8_t> buffer,
                 std::span<const int> descriptors, int* received);

    uint16_t installCheck(uint16_t request, cas::Registers* out = nullptr);
    int16_t serverInfo(cas::ServerInfoRecord& info);
    int16_t readUser(uint16_t number, uint8_t direction, cas::UserRecord& user, uint16_t& neighbour);
    int16_t readAnyUser(uint16_t number, cas::UserRecord& user, uint16_t& next, uint16_t& flags);
    int16_t writeUser(cas::UserRecord& user);
    int16_t findUser(uint16_t mode, const std::string& text, cas::UserRecord& user, uint16_t& cx);
    int16_t loginInfo(uint16_t& number, uint16_t& rights);
    int16_t getSetting(uint16_t selector, uint16_t& value);
    int16_t setSetting(uint16_t selector, uint16_t value);
    int16_t codeList(bool write, cas::CodeListRecord& record);
    int16_t boardStatus(uint16_t pair, cas::BoardStatusRecord (&boards)[2]);

    // Event queues. Paths in a control file are host paths, or DOS paths through the drive map.
    int16_t submit(const std::string& controlPath, int16_t& handle);
    int16_t submitFromEvent(int16_t event, const std::string& controlPath);
    int16_t findEvent(int16_t& event, uint8_t queue, uint8_t direction, cas::ControlFileHeader& header,
                      uint8_t& flag);
    int16_t stepEvent(uint8_t queue, cas::ControlFileHeader& header, int16_t& event, uint8_t& flag);
    int16_t readEvent(int16_t event, cas::ControlFileHeader& header, uint8_t& flag);
    int16_t queueStatus(uint8_t queue);
    // 07h and B7h: `fd` receives a descriptor of the file (the caller closes it), -1 on failure.
    int16_t openFile(int16_t event, uint16_t number, int& fd);
    int16_t openFileAsPdf(int16_t event, uint16_t number, int& fd);  // EDh
    int16_t openFileAsTiff(int16_t event, uint16_t number, int& fd); // EEh
    int16_t openServerFile(const std::string& name, int& fd);
    int16_t eventControl(int16_t event, uint8_t mode);
    int16_t reschedule(int16_t event, uint16_t dosTime, uint16_t dosDate);
    int16_t eventQuery(int16_t event, uint16_t& word);
    int16_t eventFileCommand(int16_t event, uint8_t command);
    int16_t checkDestination(const std::string& number, const std::string& billing);

    // Phonebook. Replies land in reply(), a 512-byte buffer.
    int16_t openSession(std::span<const uint8_t> fields, uint16_t& session,
                        std::string* serverName = nullptr);
    int16_t closeSession(uint16_t session);
    int16_t searchPosition(uint16_t session, int16_t position);
    int16_t searchId(uint16_t session, uint16_t id);
    int16_t searchName(uint16_t session, const std::string& name);
    int16_t readNext(uint16_t session, uint8_t direction);
    int16_t store(uint16_t session, std::span<const uint8_t> request, uint16_t& id);
    int16_t remove(uint16_t session, uint16_t id);
    int16_t addMember(uint16_t group, uint16_t member);
    int16_t removeMember(uint16_t group, uint16_t member);
    // All pages of 99h; the result of the last call (0 on success).
    int16_t members(uint16_t group, std::vector<uint16_t>& ids);
    const cas::PhonebookBuffer& reply() const { return reply_; }

private:
    int16_t search(uint16_t session, const std::vector<uint8_t>& request);

    cas::SocketTransport* socket_; // owned by the connection
    cas::ManagerConnection connection_;
    cas::PhonebookBuffer reply_{};
};

} // namespace casctl
