// fxdesk's side of the phonebook server: the session it holds for the whole run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fxdesk {

enum : uint16_t { kEntryPerson = 1, kEntryGroup = 2, kEntryNumber = 4 };
enum : uint16_t { kNoPreferredTime = 0x6363 };

// A phonebook entry as fxdesk holds it; strings hold at most 79 characters.
struct PhonebookEntry {
    uint16_t id = 0; // 0: a new entry
    uint16_t position = 0;
    uint16_t type = 0;
    uint16_t bft = 0;
    uint16_t visibility = 0;
    uint16_t time = 0; // hour * 256 + minute; kNoPreferredTime for none
    std::string name, company, voiceNumber, faxNumber, billing;
};

// The session handle of the phonebook server; 0 when none is open.
extern uint16_t phonebookSession;

// Opens the session with the fields fxdesk reads; a refusal is shown with its error text.
int16_t OpenPhonebookSession();
int16_t ClosePhonebookSession();

// Every operation returns the server's result (0 or an id on success, a negative code
// otherwise) and shows a negative one with its error text unless `silent`; the caller's entry
// is changed only on success.
enum class FindBy { Position = 0, Id = 1, Name = 2 };
// Position: 1 the first entry, -1 the last. Name: the name is taken from `entry`.
int16_t FindEntry(PhonebookEntry& entry, int value, bool silent, FindBy by);
// Direction 0 forward, 1 backward; entries the user may not see are passed over.
int16_t ReadNextEntry(PhonebookEntry& entry, uint8_t direction, bool silent = false);
// Adds (id 0) or replaces the entry; the id stored.
int16_t StoreEntry(const PhonebookEntry& entry, bool silent = false);
int16_t DeleteEntry(uint16_t id, bool silent = false);
// Appends the group's members to the job's destination list, each once.
int16_t ExpandGroup(uint16_t group);
// The phonebook test option: `count` shared entries "User<first + i>" with fax number 23.
void AddTestEntries(long first, long count);

// The request that stores `entry`, and a reply decoded into an entry (false when it is not one).
std::vector<uint8_t> StoreRequest(const PhonebookEntry& entry);
bool DecodeEntry(std::span<const uint8_t> reply, PhonebookEntry& entry);

} // namespace fxdesk
