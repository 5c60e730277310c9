// The phonebook server: sessions, search and browse, store and delete, groups (90h-99h) and the
// private E4h.
#pragma once

#include "manager/core/call.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace manager {

class Phonebook : Concern {
public:
    explicit Phonebook(Spool& spool) : Concern(spool) {}

    // Closes the sessions of a connection that ended.
    void connectionClosed(uint64_t connection);
    int openSessions() const;
    // Entries came or went behind the sessions' backs: cursors find their place again.
    void changed() {
        ++version_;
        full_ = false;
    }

    // Stores answered as done were not committed after all: what is known of the stored start
    // of the id search may be wrong.
    void storesLost() { storedNext_.reset(); }

    int16_t fnPbOpen(Call&);
    int16_t fnPbClose(Call&);
    int16_t fnPbSearch(Call&);
    int16_t fnPbRead(Call&);
    int16_t fnPbStore(Call&);
    int16_t fnPbDelete(Call&);
    int16_t fnPbAddMember(Call&);
    int16_t fnPbRemoveMember(Call&);
    int16_t fnPbMembers(Call&);
    int16_t fnClearPhonebook(Call&);

private:
    struct Cursor {
        bool start = true; // before the first entry
        std::string name;  // otherwise at (name, id); id 0 is the gap before that name
        int id = 0;
        int rank = 0; // of the entry at the cursor, 0 = unknown
        uint64_t version = 0;
    };
    struct Session {
        bool used = false;
        uint64_t connection = 0;
        int user = 0;
        std::vector<uint8_t> fields;
        Cursor cursor;
    };

    std::optional<EntryRow> entryById(int id);
    bool visible(const EntryRow& entry, const UserRow& user) const;
    bool mayChange(const EntryRow& entry, const UserRow& user) const;
    int rankOf(const EntryRow& entry);
    std::optional<EntryRow> entryAfter(const Cursor& cursor, bool backward);
    int16_t encodeEntry(const EntryRow& entry, int rank, const std::vector<uint8_t>& fields,
                        std::vector<uint8_t>& buffer);
    int16_t groupFor(Call& call, uint16_t id, bool change, EntryRow& group);
    int16_t sessionFor(Call& call, uint16_t handle, bool allowNone, Session*& session);
    std::optional<EntryRow> entryAt(std::string_view orderAndOffset, int offset);
    int16_t allocateEntryId(int& id);

    std::array<Session, kSessionCount> sessions_{};
    uint64_t version_ = 1;
    bool full_ = false;            // no id was free, and no entry went since
    std::optional<int> nextEntry_; // where the search for a free id starts, once read
    std::optional<int> storedNext_; // what the database holds for it, when known
};

} // namespace manager
