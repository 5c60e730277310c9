/*
 * Reads and writes phonebook entries on the server, translating between its tagged records and
 * PhonebookEntry. Lookups put their request in one shared buffer, make the call and pass the
 * result to answered(), which decodes the reply found in that same buffer. OpenPhonebookSession
 * has to succeed first, since searching, reading on, storing and deleting pass phonebookSession
 * along. Failures come back as negative codes, and shown() reports them unless the caller asked
 * for silence. ExpandGroup builds on the lookups to add a group's members to the job's destination
 * list.
 */
#include "fxdesk/features/phonebook.h"

#include <algorithm>
#include <string>

#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/send_job.h"

namespace fxdesk {

// Zero means that no session is open.
uint16_t phonebookSession = 0;

namespace {
// The fields every reply carries, in the order the server is asked for them.
constexpr uint8_t kFieldList[] = {
    cas::kTagType,  cas::kTagPosition,   cas::kTagId,    cas::kTagName,       cas::kTagCompany,  cas::kTagFax,
    cas::kTagVoice, cas::kTagBinaryFlag, cas::kTagAudit, cas::kTagVisibility, cas::kTagSendTime, 0x00};
constexpr size_t kTextLimit = 79;

// Holds the request before a search and the reply after it. The next lookup overwrites it, so
// whatever is needed later must be decoded or copied first.
cas::PhonebookBuffer buffer;

int16_t shown(int16_t result, bool silent) {
    if (result < 0 && !silent) ShowMessage(ErrorText(result), kNotice);
    return result;
}

std::string bounded(std::string_view text) {
    return std::string(text.substr(0, std::min(text.size(), kTextLimit)));
}

// "+country-area-number" with a country code, else area and number run together.
std::string numberForm(const std::string& country, const std::string& area, const std::string& local) {
    // Country "1", area "20" and number "555" give "+1-20-555"; without the country the result is
    // "20555". The cut to kTextLimit applies to the joined text.
    return bounded(country.empty() ? area + local : "+" + country + "-" + area + "-" + local);
}

// Decodes the shared buffer into `entry` when the call succeeded.
int16_t answered(int16_t result, PhonebookEntry& entry, bool silent) {
    if (result < 0) return shown(result, silent);
    // DecodeEntry blanks its target before it reads, so decoding goes to a local copy and the
    // caller's entry keeps its contents on failure.
    PhonebookEntry decoded;
    if (!DecodeEntry(buffer, decoded)) return shown(cas::kPbSearchFailed, silent);
    entry = decoded;
    // A positive result is passed on as it is; for 0 the id comes from the decoded record.
    return result > 0 ? result : int16_t(entry.id);
}

} // namespace

bool DecodeEntry(std::span<const uint8_t> reply, PhonebookEntry& entry) {
    // Cleared up front, so a reply that can't be decoded leaves an empty entry and not the fields
    // of an earlier one.
    entry = PhonebookEntry{};
    cas::EntryRecord record;
    if (!cas::decodeEntryRecord(reply, record)) return false;
    entry.id = record.id;
    entry.position = record.position;
    entry.type = record.type;
    entry.bft = record.bft;
    entry.visibility = record.visibility;
    entry.time = record.time;
    entry.name = bounded(record.name);
    entry.company = bounded(record.company);
    entry.billing = bounded(record.audit);
    entry.voiceNumber = numberForm(record.voiceCountry, record.voiceArea, record.voiceNumber);
    entry.faxNumber = numberForm(record.faxCountry, record.faxArea, record.faxNumber);
    return true;
}

std::vector<uint8_t> StoreRequest(const PhonebookEntry& e) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore)
        .word(cas::kTagId, e.id)
        .word(cas::kTagType, e.type)
        .word(cas::kTagBinaryFlag, e.bft)
        .word(cas::kTagVisibility, e.visibility)
        .word(cas::kTagSendTime, e.time)
        .string(cas::kTagName, bounded(e.name))
        .string(cas::kTagCompany, bounded(e.company))
        .string(cas::kTagAudit, bounded(e.billing));
    // The whole number form goes as the number, so it comes back as typed.
    w.begin(cas::kTagVoice).string(cas::kTagNumber, bounded(e.voiceNumber)).end();
    w.begin(cas::kTagFax).string(cas::kTagNumber, bounded(e.faxNumber)).end();
    // Closes the store item opened at the top; the voice and fax items nested in it have closed
    // themselves. If the writer ran into trouble, the request comes back empty.
    w.end();
    return w.ok() ? w.take() : std::vector<uint8_t>();
}

int16_t OpenPhonebookSession() {
    cas::ItemWriter request;
    // The server is told here, once per session, which fields its replies are to carry.
    request.tagList(cas::kTagFieldList, kFieldList);
    std::string serverName;
    uint16_t handle = 0;
    const int16_t result = cas::CasPhonebookOpen(request.data(), handle, serverName);
    if (result < 0) return shown(result, false);
    // Set after the check, so a failed open leaves the previous value in place.
    phonebookSession = handle;
    return result;
}

int16_t ClosePhonebookSession() {
    if (phonebookSession == 0) return 0;
    const int16_t result = cas::CasPhonebookClose(phonebookSession);
    // Forgotten even when the close fails, so a second call returns 0 without asking the server
    // again. The error is returned but not shown.
    phonebookSession = 0;
    return result;
}

int16_t FindEntry(PhonebookEntry& entry, int value, bool silent, FindBy by) {
    cas::ItemWriter w;
    w.begin(cas::kTagSearchKey);
    // A search by name takes its key from `entry` and ignores `value`, so the caller fills in
    // entry.name beforehand.
    if (by == FindBy::Name)
        w.string(cas::kTagName, bounded(entry.name));
    else
        w.word(by == FindBy::Id ? cas::kTagId : cas::kTagPosition, uint16_t(value));
    w.end();
    buffer.fill(0);
    std::copy_n(w.data().begin(), std::min(w.data().size(), buffer.size()), buffer.begin());
    return answered(cas::CasPhonebookSearch(phonebookSession, buffer), entry, silent);
}

int16_t ReadNextEntry(PhonebookEntry& entry, uint8_t direction, bool silent) {
    int16_t result;
    // Entries the server denies access to are passed over without a message: the read is repeated
    // until it brings another result. The buffer is cleared each time so that nothing of an
    // earlier reply remains.
    do {
        buffer.fill(0);
        result = cas::CasPhonebookReadNext(phonebookSession, direction, buffer);
    } while (result == cas::kPbAccessDenied);
    return answered(result, entry, silent);
}

int16_t StoreEntry(const PhonebookEntry& entry, bool silent) {
    uint16_t id = 0;
    const int16_t result = cas::CasPhonebookStore(phonebookSession, StoreRequest(entry), id);
    if (result < 0) return shown(result, silent);
    return int16_t(id);
}

int16_t DeleteEntry(uint16_t id, bool silent) {
    return shown(cas::CasPhonebookDelete(phonebookSession, id), silent);
}

int16_t ExpandGroup(uint16_t group) {
    std::vector<uint16_t>& list = job.destinationList;
    // Members arrive in pages counted from 0, and a positive result asks for the next one. Those
    // already added stay in the list when a later page fails.
    for (uint16_t page = 0;; ++page) {
        std::vector<uint16_t> ids;
        const int16_t more = cas::CasGroupMembers(group, page, ids);
        if (more < 0) return shown(more, false);
        for (uint16_t id : ids) {
            if (list.size() >= kMaxDestinations) return 0;
            if (id == 0 || std::find(list.begin(), list.end(), id) != list.end()) continue;
            PhonebookEntry member;
            // The lookup must return the very id asked for, so a member whose entry can't be read
            // is left out silently. It overwrites the shared buffer, but the page's ids are
            // already in their own vector.
            if (FindEntry(member, id, true, FindBy::Id) == int16_t(id)) list.push_back(id);
        }
        if (more == 0) return 0;
    }
}

void AddTestEntries(long first, long count) {
    for (long i = 0; i < count; ++i) {
        // Asks before the first entry and again after every hundred: with `count` 250 the question
        // comes at 0, 100 and 200. The figure counts attempts, including those that failed.
        if (i % 100 == 0 &&
            !ShowMessage(std::to_string(i) + " records added\n\rShould I continue?", kQuestion))
            return;
        PhonebookEntry e;
        e.type = kEntryNumber;
        e.visibility = 1;
        e.name = "User" + std::to_string(first + i);
        e.faxNumber = "23";
        const int16_t result = StoreEntry(e, true);
        // A failed entry need not end the run: yes goes on with the next number, no stops.
        if (result < 0 && !ShowMessage(ErrorText(result), kQuestion)) return;
    }
}

} // namespace fxdesk
