// The phonebook server: 90h, 91h, 93h to 99h, and the private E4h.
//
// Entries are kept in name order (case-insensitive), ties by id; a session's cursor is a place in
// that order, so it stays meaningful while others add and delete entries.
#include "manager/core/phonebook.h"
#include "common/cas/phonebook_items.h"
#include "manager/core/errors.h"
#include "manager/core/requests.h"

#include <algorithm>

namespace manager {

namespace {

// readEntry takes these by position, so a column added or moved here has to be added or moved
// there too.
constexpr const char* kEntryColumns =
    "id, name, type, revision, owner_code, owner, company, fax_country, fax_area, "
    "fax_number, voice_country, voice_area, voice_number, poll_code, audit, bft, "
    "visibility, send_time";

// What encodeEntry sends, in this order, when a session named no fields of its own.
const std::vector<uint8_t> kAllFields = {
    cas::kTagId,         cas::kTagType,    cas::kTagRevised,    cas::kTagOwner,   cas::kTagPosition,
    cas::kTagName,       cas::kTagCompany, cas::kTagFax,        cas::kTagVoice,   cas::kTagPollCode,
    cas::kTagBinaryFlag, cas::kTagAudit,   cas::kTagVisibility, cas::kTagSendTime};

// Reads the current row of a statement made with `columns`; the numbers are places in
// kEntryColumns, counted from 0.
EntryRow readEntry(const Statement& s) {
    EntryRow e;
    e.id = int(s.integer(0));
    e.name = s.text(1);
    e.type = uint16_t(s.integer(2));
    e.revision = uint16_t(s.integer(3));
    e.ownerCode = uint16_t(s.integer(4));
    e.owner = int(s.integer(5));
    e.company = s.text(6);
    e.faxCountry = s.text(7);
    e.faxArea = s.text(8);
    e.faxNumber = s.text(9);
    e.voiceCountry = s.text(10);
    e.voiceArea = s.text(11);
    e.voiceNumber = s.text(12);
    e.pollCode = s.text(13);
    e.audit = s.text(14);
    e.bft = uint16_t(s.integer(15));
    e.visibility = uint16_t(s.integer(16));
    e.time = uint16_t(s.integer(17));
    return e;
}

std::string columns(const char* rest) {
    return std::string("SELECT ") + kEntryColumns + " FROM entries " + rest;
}

} // namespace

// Frees the sessions a client left open, so that their slots can be handed out again by fnPbOpen.
// One connection may hold several, hence no stop at the first.
void Phonebook::connectionClosed(uint64_t connection) {
    for (Session& s : sessions_)
        if (s.used && s.connection == connection) s = Session{};
}

int Phonebook::openSessions() const {
    return int(std::count_if(sessions_.begin(), sessions_.end(), [](const Session& s) { return s.used; }));
}

// A private entry is seen by its owner alone, an admin included among those shut out. The SQL in
// this file that tests visibility != 0 states the same rule and has to change together with it.
bool Phonebook::visible(const EntryRow& entry, const UserRow& user) const {
    return entry.visibility != cas::kVisibilityPrivate || entry.owner == user.number;
}

// Stricter than `visible` for entries that are not private: seeing a shared entry gives no right
// to edit it, and a visibility that is neither private nor shared leaves changes to admins.
bool Phonebook::mayChange(const EntryRow& entry, const UserRow& user) const {
    switch (entry.visibility) {
    case cas::kVisibilityPrivate:
        return entry.owner == user.number;
    case cas::kVisibilityShared:
        return entry.owner == user.number || user.admin() || (user.rights & kRightEditShared);
    default:
        return user.admin();
    }
}

std::optional<EntryRow> Phonebook::entryById(int id) {
    static const std::string sql = columns("WHERE id = ?1");
    Statement s = db_.prepare(sql);
    s.bind(1, id);
    return firstRow(s, readEntry);
}

// The entry `offset` places from the start of `order`, counted from 0, or none when the book is
// shorter. `order` becomes part of the SQL text, so it must be a fixed column list from the code
// and never text from a request.
std::optional<EntryRow> Phonebook::entryAt(std::string_view order, int offset) {
    Statement s = db_.prepare(columns("ORDER BY ") + std::string(order) + " LIMIT 1 OFFSET ?1");
    s.bind(1, offset);
    return firstRow(s, readEntry);
}

// The nearest entry on either side of the cursor, whether or not the caller may see it; callers
// check that themselves. The entry at the cursor need not exist any more, since name and id are
// compared as a pair. With (Ann, 3), (Ann, 7) and (Bob, 2), going on from (Ann, 7) gives Bob, and
// going back gives (Ann, 3).
std::optional<EntryRow> Phonebook::entryAfter(const Cursor& cursor, bool backward) {
    // Before the first entry there is nothing to go back to, and going on gives the first one.
    if (cursor.start) return backward ? std::nullopt : entryAt("name, id", 0);
    static const std::string before =
                                 columns("WHERE (name, id) < (?1, ?2) ORDER BY name DESC, id DESC LIMIT 1"),
                             after = columns("WHERE (name, id) > (?1, ?2) ORDER BY name, id LIMIT 1");
    Statement s = db_.prepare(backward ? before : after);
    s.bind(1, cursor.name).bind(2, cursor.id);
    return firstRow(s, readEntry);
}

// The place of an entry in name order, counted from 1 over all entries, hidden ones too, so that
// it agrees with the positions fnPbSearch takes. It reads every entry before this one, which is
// why sessions remember ranks. 0 means the count failed.
int Phonebook::rankOf(const EntryRow& entry) {
    Statement s = db_.prepare("SELECT COUNT(*) FROM entries WHERE (name, id) < (?1, ?2)");
    s.bind(1, entry.name).bind(2, entry.id);
    int rank = s.step() ? int(s.integer(0)) + 1 : 0;
    return rank;
}

// Writes the entry as one store item holding the wanted fields, in the order they were asked for.
// A `rank` of 0 means not known: it is then counted here, but only if the position is among the
// fields. Tags without a case are passed over.
int16_t Phonebook::encodeEntry(const EntryRow& e, int rank, const std::vector<uint8_t>& fields,
                               std::vector<uint8_t>& buffer) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore);
    for (uint8_t tag : fields.empty() ? kAllFields : fields) {
        switch (tag) {
        case cas::kTagId:
            w.word(tag, uint16_t(e.id));
            break;
        case cas::kTagType:
            w.word(tag, e.type);
            break;
        case cas::kTagRevised:
            w.word(tag, e.revision);
            break;
        case cas::kTagOwner: {
            // The low byte goes first, as fnPbStore reads it: 0x1234 is sent as 34 12.
            const uint8_t owner[2] = {uint8_t(e.ownerCode), uint8_t(e.ownerCode >> 8)};
            w.bytes(tag, owner);
            break;
        }
        case cas::kTagPosition:
            w.word(tag, uint16_t(rank > 0 ? rank : rankOf(e)));
            break;
        case cas::kTagName:
            w.string(tag, e.name);
            break;
        case cas::kTagCompany:
            w.string(tag, e.company);
            break;
        case cas::kTagPollCode:
            w.string(tag, e.pollCode);
            break;
        case cas::kTagAudit:
            w.string(tag, e.audit);
            break;
        case cas::kTagBinaryFlag:
            w.word(tag, e.bft);
            break;
        case cas::kTagVisibility:
            w.word(tag, e.visibility);
            break;
        case cas::kTagSendTime:
            w.word(tag, e.time);
            break;
        case cas::kTagVoice:
        case cas::kTagFax: {
            // Both numbers have the same three parts inside, so one branch serves them and the tag
            // picks the columns.
            const bool fax = tag == cas::kTagFax;
            w.begin(tag)
                .string(cas::kTagCountry, fax ? e.faxCountry : e.voiceCountry)
                .string(cas::kTagArea, fax ? e.faxArea : e.voiceArea)
                .string(cas::kTagNumber, fax ? e.faxNumber : e.voiceNumber)
                .end();
            break;
        }
        default:
            break;
        }
    }
    w.end();
    // Checked before the buffer is touched, so an entry that does not fit leaves the reply as it
    // was. The fill afterwards clears whatever lies beyond a shorter entry.
    if (!w.ok() || w.data().size() > buffer.size()) return kErrMalformed;
    std::fill(buffer.begin(), buffer.end(), 0);
    std::copy(w.data().begin(), w.data().end(), buffer.begin());
    return 0;
}

// Turns a handle from a request into its session. With `allowNone`, handle 0 succeeds and leaves
// `session` null, so such callers must not use it without a check.
int16_t Phonebook::sessionFor(Call& call, uint16_t handle, bool allowNone, Session*& session) {
    session = nullptr;
    if (handle == 0 && allowNone) return 0;
    // A handle that names no session of this connection (another's included) is no session.
    if (handle < 1 || handle > kSessionCount) return kErrPbNoSessions;
    // Handles count from 1, which keeps 0 free to mean no session: handle 1 is slot 0.
    Session& s = sessions_[handle - 1];
    if (!s.used || s.connection != call.request.connection) return kErrPbNoSessions;
    session = &s;
    return 0;
}

namespace {

// The stored start of the search for a free id runs this many ids ahead of the ids handed out,
// so that it is written once per that many new entries; after a restart the ids in between are
// only skipped for a round.
constexpr int kIdsAhead = 64;

// Steps forward from id `from` to id `to`, ids counting round from kMaxEntryId to 1.
int stepsBetween(int from, int to) {
    // With ten ids, from 9 to 2 is (2 - 9 + 10) % 10 = 3 steps: 10, 1, 2. Adding kMaxEntryId keeps
    // the remainder from going negative.
    return (to - from + kMaxEntryId) % kMaxEntryId;
}

} // namespace

// Picks the id for a new entry, going round the id range rather than taking the lowest free one,
// so a deleted entry's id is not normally given out again at once. It may write the stored start,
// so fnPbStore calls it inside its transaction. `id` is set as soon as one is found, but counts
// only when the result is 0.
int16_t Phonebook::allocateEntryId(int& id) {
    // Looking for a free id in a full phonebook goes through every id: once is enough until
    // entries come or go.
    if (full_) return kErrPbOutOfEntries;
    // Read from the database on first use only; from then on the value in memory leads and the
    // stored one runs ahead of it.
    if (!nextEntry_) {
        nextEntry_ = int(db_.meta("next_entry").value_or(1));
        storedNext_ = *nextEntry_;
    }
    int next = *nextEntry_;
    // A stored start outside the id range begins the round again at 1.
    if (next < 1 || next > kMaxEntryId) next = 1;
    // The first free id at or after `start`: `start` itself, or the id after the first taken id
    // whose successor is free. Indexed lookups, so a full phonebook is refused at once.
    Statement firstFree =
        db_.prepare("SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM entries WHERE id = ?1) THEN ?1 ELSE "
                    "(SELECT MIN(a.id) + 1 FROM entries a WHERE a.id >= ?1 AND a.id < ?2 "
                    "AND NOT EXISTS (SELECT 1 FROM entries b WHERE b.id = a.id + 1)) END");
    // The first pass searches from the next id to the end of the range. The second starts at 1 and
    // so reaches free ids below it. With 1, 2 and 4 taken, a search from 1 finds 2 as the first id
    // with a free successor and gives 3.
    for (int start : {next, 1}) {
        firstFree.bind(1, start).bind(2, kMaxEntryId);
        // A null result means that every id from `start` to the end is taken, which is no error.
        bool found = firstFree.step() && !firstFree.isNull(0);
        int64_t free = found ? firstFree.integer(0) : 0;
        // Asked before the reset, which the statement needs before it can be bound for the second
        // pass.
        bool failed = firstFree.failed();
        firstFree.reset();
        if (failed) return kErrPbDatabaseFailed;
        if (found && free >= 1 && free <= kMaxEntryId) {
            id = int(free);
            // Kept here as well: should the store not commit, the id is only skipped for a while.
            nextEntry_ = id % kMaxEntryId + 1;
            // Starting from a stored 1, giving out id 1 stores 66. Ids 2 to 65 then need no write,
            // as the next id is still at or before 66. Id 66 moves the next id to 67, past the
            // mark, so 131 is stored.
            if (storedNext_ && stepsBetween(*nextEntry_, *storedNext_) <= kIdsAhead) return 0;
            storedNext_ = (id + kIdsAhead) % kMaxEntryId + 1;
            if (db_.setMeta("next_entry", *storedNext_)) return 0;
            // With the mark forgotten, the next call writes it again instead of relying on a value
            // that may not be stored.
            storedNext_.reset();
            return kErrPbDatabaseFailed;
        }
    }
    // Both passes ran without error and found nothing. fnPbDelete and fnClearPhonebook clear this
    // again.
    full_ = true;
    return kErrPbOutOfEntries;
}

// ---- 90h, 91h -------------------------------------------------------------------------------------

int16_t Phonebook::fnPbOpen(Call& call) {
    FieldListRequest request;
    if (int16_t rc = parseFieldList(call.request.buffer, request)) return rc;
    // The field list is parsed first, so a malformed request takes no slot.
    auto free = std::find_if(sessions_.begin(), sessions_.end(), [](const Session& s) { return !s.used; });
    if (free == sessions_.end()) return kErrPbNoSessions;
    *free = Session{};
    free->used = true;
    free->connection = call.request.connection;
    free->user = call.user.number;
    free->fields = request.tags;
    // The server's name, NUL-terminated, right after the request.
    std::vector<uint8_t>& buffer = call.reply.buffer;
    // A request that fills the whole buffer leaves no place for the name, and it is then left out.
    // Otherwise one byte is kept for the NUL and the name is cut to the rest: after 20 bytes of
    // request in a buffer of 128, up to 107 characters fit.
    if (request.requestLength < buffer.size()) {
        size_t room = buffer.size() - request.requestLength - 1;
        size_t n = std::min(room, spool_.serverName().size());
        std::copy(spool_.serverName().begin(), spool_.serverName().begin() + long(n),
                  buffer.begin() + long(request.requestLength));
        buffer[request.requestLength + n] = 0;
    }
    // The handle is the slot's index plus one, which sessionFor undoes.
    call.reply.regs.bx = uint16_t(free - sessions_.begin() + 1);
    call.reply.regs.cx = 0;
    return 0;
}

// Clearing the slot also drops its cursor and field list, and the handle is refused until fnPbOpen
// gives the slot out again.
int16_t Phonebook::fnPbClose(Call& call) {
    Session* session = nullptr;
    if (int16_t rc = sessionFor(call, call.request.regs.bx, false, session)) return rc;
    *session = Session{};
    return 0;
}

// ---- 93h, 94h -------------------------------------------------------------------------------------

int16_t Phonebook::fnPbSearch(Call& call) {
    Session* session = nullptr;
    if (int16_t rc = sessionFor(call, call.request.regs.bx, false, session)) return rc;
    SearchRequest search;
    if (int16_t rc = parseSearch(call.request.buffer, search)) return rc;
    std::optional<EntryRow> found;
    int rank = 0;
    switch (search.kind) {
    case SearchRequest::Kind::Position: {
        // Positions count every entry; one the caller may not see gives way to the nearest
        // visible entry further on (towards the end for 1, 2, ...; towards the start for -1, -2, ...).
        const int position = int16_t(search.value);
        if (position == 0) return kErrPbSearchFailed;
        const bool backward = position < 0;
        // Offsets count from 0: position 3 is offset 2, and -1 is offset 0 of the reversed order,
        // the last entry.
        found = backward ? entryAt("name DESC, id DESC", -position - 1) : entryAt("name, id", position - 1);
        // Each turn moves strictly on in one direction, so the loop ends at a visible entry or at
        // the end of the book. It uses a cursor of its own, since the session's must stay put if
        // nothing is found.
        while (found && !visible(*found, call.user)) {
            Cursor at;
            at.start = false;
            at.name = found->name;
            at.id = found->id;
            found = entryAfter(at, backward);
        }
        break;
    }
    case SearchRequest::Kind::Id:
        found = entryById(search.value);
        // Unlike a position, an id names one entry, so a hidden one is refused and not replaced by
        // a neighbour.
        if (found && !visible(*found, call.user)) return kErrPbAccessDenied;
        break;
    case SearchRequest::Kind::Name: {
        // Other users' private entries may bear the same name, so they are left out in the query
        // itself. Among the rest the lowest id wins.
        Statement s =
            db_.prepare(columns("WHERE name = ?1 AND (visibility != 0 OR owner = ?2) ORDER BY id LIMIT 1"));
        s.bind(1, search.name).bind(2, call.user.number);
        found = firstRow(s, readEntry);
        // The cursor is given id 0, which sorts before the ids handed out, as those begin at 1.
        // Reading on can therefore also reach an entry of this very name that is hidden from the
        // caller. Its rank of 0 makes the next read count afresh.
        if (!found) {
            // Reading on goes from where the name would stand.
            session->cursor = Cursor{false, search.name, 0, 0, version_};
            return kErrPbSearchFailed;
        }
        break;
    }
    }
    if (!found) return kErrPbSearchFailed;
    if (rank == 0) rank = rankOf(*found);
    // The cursor moves only after the entry was encoded, so a reply that does not fit leaves the
    // session where it was.
    if (int16_t rc = encodeEntry(*found, rank, session->fields, call.reply.buffer)) return rc;
    session->cursor = Cursor{false, found->name, found->id, rank, version_};
    return 0;
}

// Moves the session's cursor one entry on (0) or back (1) and returns the entry there. Hidden
// entries are reported as refused one at a time, not skipped as in a search by position.
int16_t Phonebook::fnPbRead(Call& call) {
    Session* session = nullptr;
    if (int16_t rc = sessionFor(call, call.request.regs.bx, false, session)) return rc;
    const uint8_t direction = call.request.regs.cx & 0xFF;
    if (direction > 1) return kErrPbSearchTypeUnknown;
    const bool backward = direction == 1;
    Cursor& cursor = session->cursor;
    std::optional<EntryRow> next = entryAfter(cursor, backward);
    // At either end the cursor stays where it is, so the caller can turn round and read the other
    // way.
    if (!next) return kErrPbOutOfEntries;
    // Stepping one entry on from a known rank needs no counting, unless the book changed.
    int rank = 0;
    // From the start only a forward read gets this far, and it gives the first entry. Otherwise
    // rank 5 becomes 6 going on or 4 going back, provided version_ still matches. A cursor with id
    // 0 stands between entries and has no rank to step from.
    if (cursor.start)
        rank = 1;
    else if (cursor.rank > 0 && cursor.id != 0 && cursor.version == version_)
        rank = cursor.rank + (backward ? -1 : 1);
    // Moved before the visibility check: a hidden entry would otherwise stop every later read at
    // the same place.
    cursor = Cursor{false, next->name, next->id, rank, version_};
    if (!visible(*next, call.user)) {
        std::fill(call.reply.buffer.begin(), call.reply.buffer.end(), 0);
        return kErrPbAccessDenied;
    }
    // Counted only for an entry that is shown. After a hidden one the rank may stay 0, and the
    // next read counts if it must.
    if (rank == 0) cursor.rank = rank = rankOf(*next);
    return encodeEntry(*next, rank, session->fields, call.reply.buffer);
}

// ---- 95h, 96h -------------------------------------------------------------------------------------

int16_t Phonebook::fnPbStore(Call& call) {
    // The session is only checked, never used: storing needs no open session, but a handle that is
    // given must be a valid one.
    Session* session = nullptr;
    if (int16_t rc = sessionFor(call, call.request.regs.bx, true, session)) return rc;
    StoreRequest store;
    if (int16_t rc = parseStore(call.request.buffer, store)) return rc;
    const UserRow& user = call.user;
    std::optional<EntryRow> old;
    // No id, or id 0, asks for a new entry; any other id must name an existing one that the user
    // may change.
    if (store.id && *store.id != 0) {
        old = entryById(*store.id);
        if (!old) return kErrPbIllegalReplace;
        if (!visible(*old, user) || !mayChange(*old, user)) return kErrPbAccessDenied;
    }
    EntryRow e;
    // A replaced entry keeps its visibility unless the request gives one, and a new entry starts
    // out private. The check below uses the outcome, so making a shared entry public takes an
    // admin as well.
    e.visibility = store.visibility.value_or(old ? old->visibility : uint16_t(cas::kVisibilityPrivate));
    if (e.visibility == cas::kVisibilityPublic && !user.admin()) return kErrPbPublicAdminOnly;
    // An entry is found by its name: one without can be neither added nor replaced.
    if (!store.name || store.name->empty()) return kErrPbIllegalReplace;
    e.name = *store.name;

    // Names are unique among the entries the caller can see.
    auto duplicate = [&] {
        // For a new entry the excluded id is 0, which no allocated entry has. When replacing, it
        // lets the entry keep its own name.
        Statement dup = db_.prepare("SELECT id FROM entries WHERE name = ?1 AND (visibility != 0 OR owner = ?2) "
                                    "AND id != ?3 ORDER BY id LIMIT 1");
        dup.bind(1, e.name).bind(2, user.number).bind(3, old ? old->id : 0);
        if (!dup.step()) return false;
        // The caller is told which entry holds the name, along with the error.
        call.reply.regs.bx = uint16_t(dup.integer(0));
        return true;
    };
    // A phonebook found full stays full until entries go: a new entry is refused without a
    // write transaction.
    if (!old && full_) return duplicate() ? kErrPbDuplicate : kErrPbOutOfEntries;
    // The entry, the stored start of the id search and the removal of a former group's members are
    // committed together.
    Transaction t(db_);
    if (!t.ok()) return kErrPbDatabaseFailed;
    if (duplicate()) return kErrPbDuplicate;

    // Replacing writes the entry anew: a field the request leaves out gets its default here, not
    // its old value. Only the id, the owner and, above, the visibility carry over.
    e.type = store.type.value_or(cas::kEntryPerson);
    if (e.type == 0) e.type = cas::kEntryPerson;
    e.revision = store.revision.value_or(spool_.todayPacked());
    e.ownerCode = store.owner ? uint16_t((*store.owner)[0] | (*store.owner)[1] << 8) : 0;
    // An entry stays with its first owner, even when an admin or another user with the right to
    // edit shared entries changes it.
    e.owner = old ? old->owner : user.number;
    e.company = store.company.value_or("");
    e.pollCode = store.pollCode.value_or("");
    e.audit = store.audit.value_or("");
    e.bft = store.bft.value_or(0);
    e.time = store.time.value_or(0);
    if (store.fax) {
        e.faxCountry = store.fax->country.value_or("");
        e.faxArea = store.fax->area.value_or("");
        e.faxNumber = store.fax->number.value_or("");
    }
    if (store.voice) {
        e.voiceCountry = store.voice->country.value_or("");
        e.voiceArea = store.voice->area.value_or("");
        e.voiceNumber = store.voice->number.value_or("");
    }
    if (old) {
        // A replaced entry needs no free id, so a full phonebook can still be edited.
        e.id = old->id;
    } else if (int16_t rc = allocateEntryId(e.id)) {
        return rc;
    }
    Statement write = db_.prepare(
        "INSERT INTO entries(id, name, type, revision, owner_code, owner, company, fax_country, fax_area, "
        "fax_number, voice_country, voice_area, voice_number, poll_code, audit, bft, visibility, send_time) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
        "ON CONFLICT(id) DO UPDATE SET name = ?2, type = ?3, revision = ?4, owner_code = ?5, owner = ?6, "
        "company = ?7, fax_country = ?8, fax_area = ?9, fax_number = ?10, voice_country = ?11, voice_area = "
        "?12, "
        "voice_number = ?13, poll_code = ?14, audit = ?15, bft = ?16, visibility = ?17, send_time = ?18");
    // Parameters 1 to 18 follow the column list of the insert, and the update part uses the same
    // numbers again. An existing row is updated in place, not deleted and inserted anew.
    write.bind(1, e.id)
        .bind(2, e.name)
        .bind(3, e.type)
        .bind(4, e.revision)
        .bind(5, e.ownerCode)
        .bind(6, e.owner);
    write.bind(7, e.company).bind(8, e.faxCountry).bind(9, e.faxArea).bind(10, e.faxNumber);
    write.bind(11, e.voiceCountry).bind(12, e.voiceArea).bind(13, e.voiceNumber).bind(14, e.pollCode);
    write.bind(15, e.audit).bind(16, e.bft).bind(17, e.visibility).bind(18, e.time);
    bool ok = write.run();
    // An entry that stops being a group loses its members.
    if (ok && old && old->type == cas::kEntryGroup && e.type != cas::kEntryGroup)
        ok = db_.prepare("DELETE FROM members WHERE group_id = ?1").bind(1, e.id).run();
    if (!ok || !t.commit()) {
        // The stored start of the id search may not have been written.
        storedNext_.reset();
        spool_.log("database error: " + db_.lastError());
        return kErrPbDatabaseFailed;
    }
    // Ranks remembered by sessions may now be off, as a new or renamed entry shifts those after
    // it. Raised only after the commit, since a failed store changes no order.
    ++version_;
    call.reply.regs.bx = uint16_t(e.id);
    return 0;
}

// As with storing, handle 0 is accepted and a session is not otherwise used. The entry is named by
// id alone, so no session's cursor has to stand on it.
int16_t Phonebook::fnPbDelete(Call& call) {
    Session* session = nullptr;
    if (int16_t rc = sessionFor(call, call.request.regs.bx, true, session)) return rc;
    std::optional<EntryRow> e = entryById(call.request.regs.dx);
    if (!e) return kErrPbSearchFailed;
    if (!visible(*e, call.user) || !mayChange(*e, call.user)) return kErrPbAccessDenied;
    if (!db_.prepare("DELETE FROM entries WHERE id = ?1").bind(1, e->id).run()) {
        spool_.log("database error: " + db_.lastError());
        return kErrPbDatabaseFailed;
    }
    // Entries after this one move up a place, so remembered ranks are dropped; a cursor left on
    // the deleted entry still works, as it holds the name and id. The freed id also ends the quick
    // refusal of new entries.
    ++version_;
    full_ = false;
    return 0;
}

// ---- 97h, 98h, 99h --------------------------------------------------------------------------------

int16_t Phonebook::groupFor(Call& call, uint16_t id, bool change, EntryRow& group) {
    // Finds the group a member call is about. Visibility is checked before the type, so a hidden
    // entry is answered the same way whether or not it is a group. `group` is filled only on
    // success, and `change` also asks for the right to edit it.
    std::optional<EntryRow> e = entryById(id);
    if (!e) return kErrPbAddToNonGroup;
    if (!visible(*e, call.user)) return kErrPbAccessDenied;
    if (e->type != cas::kEntryGroup) return kErrPbAddToNonGroup;
    if (change && !mayChange(*e, call.user)) return kErrPbAccessDenied;
    group = std::move(*e);
    return 0;
}

int16_t Phonebook::fnPbAddMember(Call& call) {
    EntryRow group;
    if (int16_t rc = groupFor(call, call.request.regs.cx, true, group)) return rc;
    std::optional<EntryRow> member = entryById(call.request.regs.dx);
    if (!member) return kErrPbSearchFailed;
    if (!visible(*member, call.user)) return kErrPbAccessDenied;
    // Groups hold destinations, never other groups.
    if (member->type == cas::kEntryGroup) return kErrBadValue;
    // A new member goes after the last: with seq 1, 2 and 5 in use it gets 6, and in an empty
    // group 1. fnPbMembers lists by seq, so members come in the order they were added. A pair the
    // table refuses as a duplicate is ignored and still answers 0.
    bool ok =
        db_.prepare("INSERT OR IGNORE INTO members(group_id, member_id, seq) "
                    "VALUES(?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM members WHERE group_id = ?1))")
            .bind(1, group.id)
            .bind(2, member->id)
            .run();
    if (!ok) {
        spool_.log("database error: " + db_.lastError());
        return kErrPbDatabaseFailed;
    }
    // version_ stays as it is, because membership does not alter the name order that ranks depend
    // on.
    return 0;
}

int16_t Phonebook::fnPbRemoveMember(Call& call) {
    EntryRow group;
    if (int16_t rc = groupFor(call, call.request.regs.cx, true, group)) return rc;
    if (!db_.prepare("DELETE FROM members WHERE group_id = ?1 AND member_id = ?2")
             .bind(1, group.id)
             .bind(2, call.request.regs.dx)
             .run()) {
        spool_.log("database error: " + db_.lastError());
        return kErrPbDatabaseFailed;
    }
    // The count belongs to the latest change on the connection, so no other write may come between
    // the delete and this line.
    return db_.changes() > 0 ? 0 : kErrPbNotInGroup;
}

// Returns one page of a group's member ids, with the number on it in cx. On success the result is
// how many pages are still to come, so a caller reads on until it is 0.
int16_t Phonebook::fnPbMembers(Call& call) {
    EntryRow group;
    if (int16_t rc = groupFor(call, call.request.regs.cx, false, group)) return rc;
    // Members hidden from the caller are dropped before paging, so page counts cover only what
    // this user can see.
    Statement s = db_.prepare("SELECT m.member_id FROM members m JOIN entries e ON e.id = m.member_id "
                              "WHERE m.group_id = ?1 AND (e.visibility != 0 OR e.owner = ?2) ORDER BY m.seq");
    s.bind(1, group.id).bind(2, call.user.number);
    std::vector<uint16_t> ids;
    while (s.step()) ids.push_back(uint16_t(s.integer(0)));
    bool ok = !s.failed();
    if (!ok) return kErrPbDatabaseFailed;
    const size_t page = call.request.regs.bx;
    // Rounded up: if a page held 10 ids, 25 members would make 3 pages. Page 0 would then return
    // 10 ids and answer 2, and page 2 would return 5 and answer 0.
    const size_t pages = (ids.size() + kMemberPage - 1) / kMemberPage;
    std::vector<uint8_t>& buffer = call.reply.buffer;
    std::fill(buffer.begin(), buffer.end(), 0);
    // A page past the end starts at the end of the list, which gives a count of 0 and not a range
    // outside it.
    size_t first = std::min(ids.size(), page * kMemberPage);
    size_t count = std::min(kMemberPage, ids.size() - first);
    for (size_t i = 0; i < count; ++i) {
        // Each id takes two bytes, low byte first.
        buffer[2 * i] = uint8_t(ids[first + i]);
        buffer[2 * i + 1] = uint8_t(ids[first + i] >> 8);
    }
    call.reply.regs.cx = uint16_t(count);
    return int16_t(page + 1 < pages ? pages - page - 1 : 0);
}

int16_t Phonebook::fnClearPhonebook(Call& call) {
    Transaction t(db_);
    // Counted before the deletes, inside the same transaction, as the number is both logged and
    // returned.
    Statement count = db_.prepare("SELECT COUNT(*) FROM entries");
    int64_t n = count.step() ? count.integer(0) : 0;
    if (!t.ok() || !db_.exec("DELETE FROM members") || !db_.exec("DELETE FROM entries") || !t.commit())
        return spool_.failed();
    // Remembered ranks and the mark for a full book no longer hold. The start of the id search is
    // left alone, so new entries go on from the last id and do not begin at 1 again.
    ++version_;
    full_ = false;
    spool_.log("phonebook cleared by " + call.user.name + " (" + std::to_string(n) + " entries)");
    return int16_t(n);
}

} // namespace manager
