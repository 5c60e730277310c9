/*
 * Turns each phonebook request into one manager call: a call number and registers, often with a
 * 512-byte buffer, go out, and a signed 16-bit result comes back. Other results are copied from
 * registers or the buffer into the caller's references. The session number set by the open call is
 * passed to the close, search, read, store and delete functions, while the group functions work
 * without one. A store can also be split into a send and an answer, which must be paired on the
 * same connection.
 */
#include "common/cas/phonebook_calls.h"

#include <algorithm>

#include "common/cas/calls.h"
#include "common/cas/records.h"

namespace cas {

namespace {

// Zeroing first means the bytes after a short request go out as 0, not as leftover stack contents.
// Exactly 512 bytes still fit; a longer request copies nothing.
bool fill(PhonebookBuffer& buffer, std::span<const uint8_t> request) {
    buffer.fill(0);
    if (request.size() > buffer.size()) return false;
    std::copy(request.begin(), request.end(), buffer.begin());
    return true;
}

} // namespace

int16_t CasPhonebookOpen(std::span<const uint8_t> request, uint16_t& session, std::string& serverName,
                         ManagerConnection& via) {
    PhonebookBuffer buffer;
    // Cleared before the size check, so the name is empty on every failure. `session` keeps its
    // old value when the request is too long.
    serverName.clear();
    // Room for the name after the request.
    if (request.size() >= buffer.size() || !fill(buffer, request)) return kRequestTooLong;
    Registers r;
    via.call(0x90, r, buffer);
    session = r.bx;
    if (int16_t(r.ax) == 0) {
        // The name starts at the offset equal to the request's length: after a 10-byte request, at
        // buffer[10]. The search for the NUL stops at the buffer's end, so an unterminated name is
        // cut there.
        auto first = buffer.begin() + request.size();
        serverName.assign(first, std::find(first, buffer.end(), uint8_t(0)));
    }
    return int16_t(r.ax);
}

int16_t CasPhonebookClose(uint16_t session, ManagerConnection& via) {
    return via.callForResult(0x91, {.bx = session});
}

int16_t CasPhonebookSearch(uint16_t session, PhonebookBuffer& buffer, ManagerConnection& via) {
    // Request and reply share the caller's buffer, so it must be filled again before another
    // search.
    return via.callForResult(0x93, {.bx = session}, buffer);
}

int16_t CasPhonebookReadNext(uint16_t session, uint8_t direction, PhonebookBuffer& buffer,
                             ManagerConnection& via) {
    return via.callForResult(0x94, {.bx = session, .cx = direction}, buffer);
}

int16_t CasPhonebookStore(uint16_t session, std::span<const uint8_t> request, uint16_t& id,
                          ManagerConnection& via) {
    PhonebookBuffer buffer;
    if (!fill(buffer, request)) return kRequestTooLong;
    Registers r;
    r.bx = session;
    via.call(0x95, r, buffer);
    id = r.bx;
    return int16_t(r.ax);
}

// A result of 0 says only that the request fit and was passed on; the result of the store itself
// comes with CasPhonebookStoreAnswer.
int16_t CasPhonebookStoreSend(uint16_t session, std::span<const uint8_t> request, ManagerConnection& via) {
    PhonebookBuffer buffer;
    if (!fill(buffer, request)) return kRequestTooLong;
    via.send(0x95, {.bx = session}, buffer);
    return 0;
}

int16_t CasPhonebookStoreAnswer(uint16_t& id, ManagerConnection& via) {
    PhonebookBuffer buffer;
    Registers r;
    via.receive(r, buffer);
    id = r.bx;
    return int16_t(r.ax);
}

int16_t CasPhonebookDelete(uint16_t session, uint16_t id, ManagerConnection& via) {
    return via.callForResult(0x96, {.bx = session, .dx = id});
}

int16_t CasGroupAddMember(uint16_t group, uint16_t member, ManagerConnection& via) {
    return via.callForResult(0x97, {.cx = group, .dx = member});
}

int16_t CasGroupRemoveMember(uint16_t group, uint16_t member, ManagerConnection& via) {
    return via.callForResult(0x98, {.cx = group, .dx = member});
}

int16_t CasGroupMembers(uint16_t group, uint16_t page, std::vector<uint16_t>& ids, ManagerConnection& via) {
    PhonebookBuffer buffer{};
    Registers r;
    r.bx = page;
    r.cx = group;
    via.call(0x99, r, buffer);
    ids.clear();
    // Positive results carry ids too, as more pages follow; a negative one leaves `ids` empty.
    if (int16_t(r.ax) >= 0) {
        // CX is the number of ids, two bytes each. The limit of 512 / 2 = 256 keeps the loop
        // inside the buffer if CX is larger.
        const size_t count = std::min<size_t>(r.cx, buffer.size() / 2);
        for (size_t i = 0; i < count; ++i) ids.push_back(loadLe16(&buffer[2 * i]));
    }
    return int16_t(r.ax);
}

} // namespace cas
