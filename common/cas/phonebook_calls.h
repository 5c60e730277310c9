// The phonebook server calls (90h-99h), made like every other CAS call. Requests are built with
// the item writer of phonebook_items.h and travel in a 512-byte buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/cas/connection.h"

namespace cas {

constexpr size_t kPhonebookBuffer = 512;
using PhonebookBuffer = std::array<uint8_t, kPhonebookBuffer>;

// Result of a request that does not fit the buffer: nothing is sent.
constexpr int16_t kRequestTooLong = -1545;

// 90h: opens a session with the field list `request` (an E1h item). The server writes its name
// right after the request; `serverName` receives it.
int16_t CasPhonebookOpen(std::span<const uint8_t> request, uint16_t& session, std::string& serverName,
                         ManagerConnection& via = processConnection());
int16_t CasPhonebookClose(uint16_t session, ManagerConnection& via = processConnection()); // 91h
// 93h: `buffer` holds the search request (an E4h item) and receives the entry found.
int16_t CasPhonebookSearch(uint16_t session, PhonebookBuffer& buffer,
                           ManagerConnection& via = processConnection());
// 94h: direction 0 forward, 1 backward; `buffer` receives the entry.
int16_t CasPhonebookReadNext(uint16_t session, uint8_t direction, PhonebookBuffer& buffer,
                             ManagerConnection& via = processConnection());
// 95h: stores the E3h request. `id` receives BX: the stored entry's id, or after a duplicate
// (-1538) the id of the entry that already has the name.
int16_t CasPhonebookStore(uint16_t session, std::span<const uint8_t> request, uint16_t& id,
                          ManagerConnection& via = processConnection());
// 95h sent ahead of its answer, for a loader with many entries to store: the answers come from
// CasPhonebookStoreAnswer in the order the stores were sent, and no other call comes between.
// kRequestTooLong when the request does not fit: it is not sent and has no answer to take.
int16_t CasPhonebookStoreSend(uint16_t session, std::span<const uint8_t> request,
                              ManagerConnection& via = processConnection());
int16_t CasPhonebookStoreAnswer(uint16_t& id, ManagerConnection& via = processConnection());
int16_t CasPhonebookDelete(uint16_t session, uint16_t id,
                           ManagerConnection& via = processConnection()); // 96h
int16_t CasGroupAddMember(uint16_t group, uint16_t member,
                          ManagerConnection& via = processConnection()); // 97h
int16_t CasGroupRemoveMember(uint16_t group, uint16_t member,
                             ManagerConnection& via = processConnection()); // 98h
// 99h: one page of a group's member ids (page numbers from 0). AX > 0 while more pages follow,
// 0 after the last one.
int16_t CasGroupMembers(uint16_t group, uint16_t page, std::vector<uint16_t>& ids,
                        ManagerConnection& via = processConnection());

} // namespace cas
