/*
 * Walks the offset table of a phonebook file and turns each usable record into a store request
 * handed to StoresAhead together with a callback. When the answer comes, finishRecord settles the
 * record and keepStored notes the result in the slot that has the same index as the table entry.
 * Group members are given in the file as table indexes, so addMembers can turn them into ids only
 * once all stores are settled. One BinaryImport handles file after file, and processFile resets
 * its state before each run.
 */
#include "phonebook-tools/binary_import.h"

#include <memory>

#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "common/text/format.h"
#include "phonebook-tools/stores_ahead.h"

namespace pbtools {

// Builds one nested store item: the fax number sits in an item of its own inside it, and the other
// fields follow at the outer level. Each begin needs its matching end before take hands over the
// bytes.
std::vector<uint8_t> buildPhoneStoreRequest(const std::string& name, const std::string& fax,
                                            uint8_t binaryFlag, uint16_t visibility,
                                            std::optional<uint16_t> replaceId) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore);
    w.begin(cas::kTagFax).string(cas::kTagNumber, fax).end();
    w.word(cas::kTagBinaryFlag, binaryFlag)
        .string(cas::kTagName, name)
        .word(cas::kTagType, cas::kEntryPerson)
        .word(cas::kTagVisibility, visibility);
    // Without a replaceId no id item is written at all, which is how a new entry differs from an
    // update.
    if (replaceId) w.word(cas::kTagId, *replaceId);
    w.end();
    return w.take();
}

// A group's request carries no fax item, no binary flag and no members; addMembers adds those one
// by one after the stores.
std::vector<uint8_t> buildGroupStoreRequest(const std::string& name, uint16_t visibility,
                                            std::optional<uint16_t> replaceId) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore)
        .string(cas::kTagName, name)
        .word(cas::kTagType, cas::kEntryGroup)
        .word(cas::kTagVisibility, visibility);
    if (replaceId) w.word(cas::kTagId, *replaceId);
    w.end();
    return w.take();
}

namespace {

const char kUsage[] =
    "Usage:\n\tBINBOOK [flags] [d:][path]filename[.PB] [[d:][path]filename[.PB] ..]\nFlags:\n\t/Q\tQuiet "
    "mode.\n\t/V:nnn\tVisibility of the entries; nnn must be one of the following:\n\t\tPRV = make the "
    "entries "
    "private (default)\n\t\tSHR = make the entries shared\n\t\tPUB = make the entries public (admins "
    "only)\n\t/H,/?\tShow this brief help text.\n";

using Settings = ImportSettings;

// What became of a table entry once its record was handled.
struct GroupInfo {
    uint16_t id = 0;
    // Table indexes as read from the file, not phonebook ids; addMembers translates them through
    // slots_.
    std::vector<uint16_t> members;
    std::string name;
};
// One per table entry, at the same index, so that a member number can be looked up directly. For a
// group, id stays 0 and the stored id is in GroupInfo.
struct Slot {
    uint8_t kind = 0; // 0 nothing stored, else kPbKindPhone or kPbKindGroup
    uint16_t id = 0;  // phone entries
    std::unique_ptr<GroupInfo> group;
};

class BinaryImport {
public:
    BinaryImport(Tool& tool, const Settings& settings) : tool_(tool), s_(settings), stores_(tool) {}
    FileOutcome processFile(const std::string& path);

private:
    // Reads the record of table entry `index` and stores it, or says why it cannot be stored.
    void handleRecord(BinaryPhonebook& file, const std::string& path, size_t index);
    std::vector<uint8_t> request(const PbRecord& record, const std::string& name,
                                 std::optional<uint16_t> replaceId) const;
    // What became of a record once its store is answered; false after an abort.
    bool finishRecord(PbRecord& record, size_t index, const StoreAnswer& answer);
    // The table entry of a stored record: its id, or for a group what its members need.
    void keepStored(PbRecord& record, const std::string& name, uint16_t id, Slot& slot);
    void addMembers(const GroupInfo& group);

    Tool& tool_;
    // Held by reference, so the settings must outlive the importer, and each file is handled with
    // the values they hold at that time.
    const Settings& s_;
    std::array<uint32_t, kPbTableSize> table_{};
    std::vector<Slot> slots_;
    Counters counters_;
    StoresAhead stores_;
    // Once set, it ends the record loop for the file; only processFile clears it.
    bool aborted_ = false;
};

void BinaryImport::handleRecord(BinaryPhonebook& file, const std::string& path, size_t index) {
    PbRecord record;
    PbError error = file.readRecord(table_[index], record);
    // Both tests are needed: readRecord has already filled in kind and name when it finds a member
    // list cut short, and such a group must not be stored.
    const bool storable =
        error == PbError::None && (record.kind == kPbKindGroup || record.kind == kPbKindPhone);
    if (storable) {
        // The request is built in a statement of its own because the callback takes the record by
        // move; built within the same call, it could read a record already emptied.
        std::vector<uint8_t> store = request(record, record.name, std::nullopt);
        // The callback owns its record, since it may run after this function has returned. It is
        // mutable because keepStored moves the member list out of that record.
        stores_.add(std::move(store),
                    [this, index, record = std::move(record)](const StoreAnswer& answer) mutable {
                        return finishRecord(record, index, answer);
                    });
        return;
    }
    // Its message comes after those of the records before it.
    stores_.finishAll();
    // Settling the earlier records can itself end in an abort, and then nothing more is said about
    // this one.
    if (aborted_) return;
    if (error == PbError::MembersCutShort) {
        tool_.sayf("Member list of record %zu is cut short in phonebook file '%s'.", index, path.c_str());
        ++counters_.errors;
    } else if (error != PbError::None) {
        tool_.sayf("Record %zu lies past the end of phonebook file '%s'.", index, path.c_str());
        ++counters_.errors;
    } else {
        tool_.sayf("Unrecognized record type 0x%02X in record %zu.", record.firstWord, index);
    }
    tool_.sayNotStored(StoreOutcome::Skipped, counters_);
}

// Everything that is not a group goes out as a phone entry, so the kind must have been checked
// before, as handleRecord does.
std::vector<uint8_t> BinaryImport::request(const PbRecord& record, const std::string& name,
                                           std::optional<uint16_t> replaceId) const {
    if (record.kind == kPbKindGroup) return buildGroupStoreRequest(name, s_.visibility, replaceId);
    return buildPhoneStoreRequest(name, record.fax, record.binaryFlag, s_.visibility, replaceId);
}

bool BinaryImport::finishRecord(PbRecord& record, size_t index, const StoreAnswer& answer) {
    if (!s_.quiet)
        tool_.sayf(record.kind == kPbKindGroup ? "Adding group '%s'." : "Adding phone '%s'.",
                   record.name.c_str());
    // Lets the store be repeated with another name or with the id of an entry to replace, while
    // the other fields still come from the record.
    auto build = [&](const std::string& n, std::optional<uint16_t> replaceId) {
        return request(record, n, replaceId);
    };
    // A copy, because store may change it; the slot then keeps the name the entry was really
    // stored under, and record.name stays as read.
    std::string name = record.name;
    uint16_t id = 0;
    StoreOutcome outcome = tool_.store(build, name, id, counters_, answer);
    if (outcome == StoreOutcome::Stored) keepStored(record, name, id, slots_[index]);
    // A record that could not be stored is skipped.
    if (outcome == StoreOutcome::Failed) outcome = StoreOutcome::Skipped;
    // Or-ing keeps an earlier abort in force when a later answer settles normally.
    aborted_ |= tool_.sayNotStored(outcome, counters_);
    return !aborted_;
}

void BinaryImport::keepStored(PbRecord& record, const std::string& name, uint16_t id, Slot& slot) {
    slot.kind = record.kind;
    if (record.kind == kPbKindPhone) {
        slot.id = id;
        ++counters_.added;
    } else {
        slot.group = std::make_unique<GroupInfo>(GroupInfo{id, std::move(record.members), name});
        ++counters_.groupsAdded;
    }
}

void BinaryImport::addMembers(const GroupInfo& group) {
    if (!s_.quiet) tool_.sayf("Adding members to group '%s'.", group.name.c_str());
    for (uint16_t n : group.members) {
        // A member number is any 16-bit value from the file, so it must be checked against the
        // table size before it is used as an index.
        if (n >= slots_.size()) {
            tool_.sayf("Member %u of group '%s' is not a record of the file; not added.", n,
                       group.name.c_str());
            ++counters_.errors;
            continue;
        }
        const Slot& member = slots_[n];
        // Nothing was stored for that entry, for example because its offset was 0 or its record
        // was skipped. The member is passed over without a message or an error count.
        if (member.kind == 0) continue;
        if (member.kind == kPbKindGroup) {
            // A group is no member id: groups do not nest.
            tool_.sayf("Member %u of group '%s' is a group; not added.", n, group.name.c_str());
            ++counters_.errors;
            continue;
        }
        int16_t result = cas::CasGroupAddMember(group.id, member.id);
        // A refused member is counted and the loop goes on, so one failure does not cost the group
        // its other members.
        if (result != 0) {
            tool_.sayf("CAS error '%s' while adding an entry to group '%s'.",
                       cas::phonebookErrorText(result).c_str(), group.name.c_str());
            ++counters_.errors;
        }
    }
}

// Only a failed open gives NotOpened; a file with a bad or short header has been reported here and
// counts as Processed.
FileOutcome BinaryImport::processFile(const std::string& path) {
    BinaryPhonebook file;
    if (file.open(path) != dos::kOk) {
        tool_.sayf("Cannot open phonebook file '%s' for reading.", path.c_str());
        return FileOutcome::NotOpened;
    }
    tool_.sayf("Processing: %s", path.c_str());
    PbHeader header;
    switch (file.readHeader(header)) {
    case PbError::None:
        break;
    case PbError::BadSignature:
        tool_.sayf("Invalid signature 0x%04X in phonebook file '%s'.", header.signature, path.c_str());
        return FileOutcome::Processed;
    default:
        tool_.sayf("Phonebook file '%s' is cut short: it holds %u bytes, less than a header.", path.c_str(),
                   unsigned(file.length()));
        return FileOutcome::Processed;
    }
    if (!s_.quiet) {
        const char* n = tool_.name().c_str();
        // The minor version is padded to two digits, so major 1 and minor 5 print as 1.05.
        tool_.print(text::format("%s: Phonebook information:\n%s:   Version..........: %u.%02u\n"
                                 "%s:   Records..........: %u\n%s:   Variable fields..: %u\n",
                                 n, n, header.major, header.minor, n, header.records, n,
                                 header.variableFields));
    }
    counters_ = Counters{};
    table_ = header.table;
    // Clearing first makes every slot new; resize alone would keep the ids and groups of the file
    // before. The size must be set before the first store, as finishRecord writes to
    // slots_[index].
    slots_.clear();
    slots_.resize(kPbTableSize);
    aborted_ = false;
    stores_.start(kStoresAhead);
    // An offset of 0 marks an unused table entry. Its index is not reused, so member numbers still
    // match.
    for (size_t i = 0; i < kPbTableSize && !aborted_; ++i)
        if (table_[i] != 0) handleRecord(file, path, i);
    // A group may list records that come after it in the table, so no member can be added before
    // the last store is settled.
    stores_.finishAll();
    for (const Slot& slot : slots_)
        if (slot.kind == kPbKindGroup) addMembers(*slot.group);
    // An abort prints the statistics even in quiet mode, to show what had been done by then.
    if (!s_.quiet || aborted_) tool_.statistics(counters_, true);
    return aborted_ ? FileOutcome::Aborted : FileOutcome::Processed;
}

} // namespace

int runBinbook(const std::vector<std::string>& arguments, Console& console) {
    Tool tool("BINBOOK", "[A]bort, [R]ename, [U]pdate, [S]kip? ", console);
    Settings settings;
    BinaryImport import(tool, settings);
    return runImport(tool, arguments, settings,
                     {.purpose = "Loads binary phonebook files into the server phonebook.",
                      .usage = kUsage,
                      .extension = ".PB",
                      .ownFlag = nullptr,
                      .processFile = [&](const std::string& path) { return import.processFile(path); }});
}

} // namespace pbtools
