// The network of the simulated hardware: remote stations (E7h-E9h), the boards' own numbers (EAh)
// and calls from outside (EBh).
#include "common/cas/document_kind.h"
#include "manager/core/control_file.h"
#include "manager/core/errors.h"
#include "manager/core/private_functions.h"
#include "manager/core/queues.h"
#include "manager/core/requests.h"
#include "manager/core/simulation.h"
#include "manager/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager {

namespace {

// The kind of a file without a record to say it, from its first bytes: one that starts as a PCX
// or DCX file is one whether or not it decodes, so that checkDocument refuses a broken one
// instead of it going out as text. Nothing when it is neither and no text either.
std::optional<uint8_t> detectFileType(std::span<const uint8_t> bytes) {
    // Order matters here: the fixed signatures are tried before the text test, so a damaged PCX or
    // DCX file keeps its kind and is turned down by checkDocument rather than passing as text.
    if (isDcx(bytes)) return cas::kFileDcx;
    // A PCX header: the manufacturer byte, then a version from 0 to 5.
    if (bytes.size() >= 2 && bytes[0] == 0x0A && bytes[1] <= 5) return cas::kFilePcx;
    // The signature needs only the first kDocumentSignatureBytes, and the min keeps `first` within
    // a shorter file. A kind that is not a modern document falls through to the text test below.
    const std::optional<uint8_t> kind =
        cas::signatureFileType(bytes.first(std::min(bytes.size(), cas::kDocumentSignatureBytes)));
    if (kind && cas::isModernDocument(*kind)) return kind;
    // Text has no NUL and few controls besides layout, the end-of-file mark and printer codes.
    size_t controls = 0;
    for (uint8_t b : bytes) {
        // One NUL settles it: the bytes are not text, however few other controls there are.
        if (b == 0) return std::nullopt;
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\b' && b != 0x1A && b != 0x1B)
            ++controls;
    }
    // At most a tenth of the bytes may be odd controls: 10 in a file of 100 bytes still pass as
    // text, 11 do not. An empty file has no kind at all.
    if (bytes.empty() || controls * 10 > bytes.size()) return std::nullopt;
    // An escape byte (0x1B) was not counted as a control above, because it marks text with printer
    // codes. A single one is enough to choose kFilePrinterText.
    return std::find(bytes.begin(), bytes.end(), 0x1B) != bytes.end() ? cas::kFilePrinterText : cas::kFileAscii;
}

// The poll documents a station holds now, so that replacing or removing it can drop their files.
std::vector<int64_t> stationDocuments(Database& db, const std::string& number) {
    std::vector<int64_t> documents;
    // Callers must run this before they delete or replace the station's rows. Afterwards the same
    // number would give the new documents, or none, and the old ones could no longer be found.
    Statement s = db.prepare("SELECT document FROM station_files WHERE number = ?1");
    s.bind(1, number);
    while (s.step()) documents.push_back(s.integer(0));
    return documents;
}

} // namespace

// ---- Looking up stations ----------------------------------------------------------------------------

// A dialled number reaches the station whose digits match, a dialled name the station of that
// name (case aside); the lowest station number wins.
auto Simulation::findStation(const Dialled& dialled) -> std::optional<Station> {
    Statement s = db_.prepare("SELECT number, digits, name, answer FROM stations ORDER BY number");
    while (s.step()) {
        // An empty name means that digits were dialled, so exactly one of the two comparisons
        // applies to a call.
        const bool match = dialled.name.empty() ? numberMatches(s.textView(1), dialled.digits)
                                                : sameFolded(s.textView(2), dialled.name);
        // The first match in number order ends the scan. The line settings are fetched here too,
        // so the caller gets a complete Station from one lookup.
        if (match) return Station{s.text(0), s.text(2), int(s.integer(3)), stationLine(s.text(0))};
    }
    return std::nullopt;
}

// A station without a row in station_lines gets a default StationLine instead of an error, so
// callers need not tell the two cases apart.
StationLine Simulation::stationLine(const std::string& number) {
    return firstRow(db_.prepare("SELECT max_speed, flags, hang_up_after, noise FROM station_lines "
                                "WHERE number = ?1")
                        .bind(1, number),
                    [](const Statement& s) {
                        return StationLine{int(s.integer(0)), int(s.integer(1)), int(s.integer(2)),
                                           int(s.integer(3))};
                    })
        .value_or(StationLine{});
}

// The far end of a call: the station's own fax machine on its own line.
FaxCapabilities StationLine::capabilities() const {
    FaxCapabilities c;
    // The speed is stored in steps of 2400 bit/s: 4 gives 9600 and 6, the highest fnNetworkAdd
    // accepts, gives 14400. Zero leaves the default rate of FaxCapabilities in place.
    if (maxSpeed > 0) c.maxBitRate = 2400 * maxSpeed;
    // The flags are negative: a set bit takes a capability away, so a station with flags 0 has
    // both fine resolution and ECM.
    c.fine = !(flags & cas::kStationNoFine);
    c.ecm = !(flags & cas::kStationNoEcm);
    return c;
}

LineFaults StationLine::faults() const {
    LineFaults f;
    // The noise is stored as errors per million samples: 500 becomes a rate of 0.0005.
    f.sampleErrorRate = noise / 1e6;
    f.hangUpAfterPage = hangUpAfter;
    return f;
}

// The name a caller's number is known by: the last named station it matches.
std::optional<std::string> Simulation::stationName(std::string_view from) {
    // The caller's number is reduced to digits once, then compared with each station's stored
    // digits. Unnamed stations are skipped, so they cannot hide a name found earlier.
    const std::string digits = digitsOf(from);
    std::optional<std::string> name;
    Statement s = db_.prepare("SELECT name, digits FROM stations");
    while (s.step())
        if (!s.textView(0).empty() && numberMatches(s.textView(1), digits)) name = s.text(0);
    return name;
}

// Lists a station's poll documents in the order they were registered. The result is empty when the
// station has none or does not exist.
std::vector<EventFile> Simulation::stationFiles(const std::string& number) {
    std::vector<EventFile> files;
    Statement s =
        db_.prepare("SELECT name, type, document FROM station_files WHERE number = ?1 ORDER BY seq");
    s.bind(1, number);
    while (s.step()) {
        EventFile f;
        // Files are numbered from 1 by their place in the list, not by the stored seq.
        f.number = int(files.size() + 1);
        cas::setField(f.record.path, s.text(0));
        f.record.fileType = uint8_t(s.integer(1));
        f.document = s.integer(2);
        files.push_back(f);
    }
    return files;
}

std::vector<std::pair<int, std::string>> Simulation::boardNumbers() {
    std::vector<std::pair<int, std::string>> boards;
    Statement s = db_.prepare("SELECT number, station FROM boards ORDER BY number");
    while (s.step()) boards.emplace_back(int(s.integer(0)), s.text(1));
    return boards;
}

// `digits` must already be reduced to digits: only the boards' own station texts go through
// digitsOf here.
bool Simulation::ownNumber(std::string_view digits) {
    const auto boards = boardNumbers();
    return std::any_of(boards.begin(), boards.end(),
                       [&](const auto& board) { return numberMatches(digitsOf(board.second), digits); });
}

// Returns 0 when the call has no row any more. Zero cannot be mistaken for a document, since
// storeDocument uses it to report failure.
int64_t Simulation::incomingDocument(int64_t call) {
    return firstRow(db_.prepare("SELECT document FROM incoming WHERE id = ?1").bind(1, call),
                    [](const Statement& s) { return s.integer(0); })
        .value_or(0);
}

// Registers a station, or replaces the one with the same number. Everything the request brings is
// checked and read into memory first, and only then is the change to the spool opened, so a
// refused request has written nothing.
int16_t Simulation::fnNetworkAdd(Call& call) {
    StationRecord r;
    cas::loadRecord(call.request.buffer, r);
    // The texts are taken from the raw bytes rather than from the loaded record, because
    // recordText can reject a field that is not proper text.
    std::span<const uint8_t> raw(call.request.buffer);
    std::optional<std::string> number =
        recordText(raw.subspan(offsetof(StationRecord, number), sizeof r.number));
    std::optional<std::string> name = recordText(raw.subspan(offsetof(StationRecord, name), sizeof r.name));
    if (!number || !name) return kErrMalformed;
    if (uint8_t reason = checkFaxNumber(*number)) return failureCode(reason);
    if ((*number)[0] == '{') return failureCode(kFailBadNumber);
    // A maxSpeed of 0 is allowed and means no limit of its own. Unknown flag bits are refused
    // rather than stored.
    if (r.answer > kStationNoAnswer || r.maxSpeed > 6 ||
        (r.lineFlags & ~(cas::kStationNoFine | cas::kStationNoEcm)))
        return kErrBadValue;
    // The fixed record is followed by one name slot of kStationFileName bytes per file, and each
    // file comes as a descriptor in the same order. With fileCount 3 the buffer needs room for
    // three slots and exactly three descriptors must be attached.
    const size_t count = r.fileCount;
    if (raw.size() < sizeof r + count * kStationFileName || call.request.descriptors.size() != count)
        return kErrMalformed;
    struct PollFile {
        std::string name;
        std::vector<uint8_t> bytes;
        uint8_t type = 0;
        int pages = 0;
    };
    std::vector<PollFile> files(count);
    for (size_t i = 0; i < count; ++i) {
        std::optional<std::string> fileName =
            recordText(raw.subspan(sizeof r + i * kStationFileName, kStationFileName));
        if (!fileName || !validFileName(*fileName)) return kErrBadServerFileName;
        files[i].name = *fileName;
        if (int16_t rc = queues_.readSubmittedDocument(call.request.descriptors[i], files[i].bytes))
            return rc;
        std::optional<uint8_t> type = detectFileType(files[i].bytes);
        if (!type) return kErrDocumentMismatch;
        files[i].type = *type;
        // The type is the one found in the bytes, not one the client states. The call also fills
        // in the page count, which storeDocument needs below.
        if (int16_t rc = queues_.checkDocument(call, files[i].bytes, files[i].type, false, files[i].pages))
            return rc;
    }
    Spool::Change change(spool_);
    if (!change.ok()) return spool_.failed();
    // Read before the DELETE, while the rows under this number still name the old documents.
    std::vector<int64_t> old = stationDocuments(db_, *number);
    bool ok = db_.prepare("DELETE FROM stations WHERE number = ?1").bind(1, *number).run() &&
              db_.prepare("INSERT INTO stations(number, digits, name, answer) VALUES(?1, ?2, ?3, ?4)")
                  .bind(1, *number)
                  .bind(2, digitsOf(*number))
                  .bind(3, *name)
                  .bind(4, r.answer)
                  .run() &&
              db_.prepare("INSERT INTO station_lines(number, max_speed, flags, hang_up_after, noise) "
                          "VALUES(?1, ?2, ?3, ?4, ?5)")
                  .bind(1, *number)
                  .bind(2, r.maxSpeed)
                  .bind(3, r.lineFlags)
                  .bind(4, r.hangUpAfter)
                  .bind(5, int(r.noise.get()))
                  .run();
    // Stops at the first failure, since `ok` is part of the condition. The seq starts at 1 and
    // keeps the order of the request, which stationFiles and fnNetworkRead sort by.
    for (size_t i = 0; i < count && ok; ++i) {
        const int64_t document = spool_.storeDocument(files[i].bytes, files[i].type, files[i].pages);
        ok = document != 0 && db_.prepare("INSERT INTO station_files(number, seq, name, type, document) "
                                          "VALUES(?1, ?2, ?3, ?4, ?5)")
                                  .bind(1, *number)
                                  .bind(2, int64_t(i + 1))
                                  .bind(3, files[i].name)
                                  .bind(4, files[i].type)
                                  .bind(5, document)
                                  .run();
    }
    spool_.log("station " + *number + " registered by " + call.user.name);
    // The old documents are dropped only after the new rows are in place, and within the same
    // change. Any failure leaves without a commit.
    if (!ok || !spool_.dropUnusedDocuments(old) || !change.commit()) return spool_.failed();
    return 0;
}

// Reads one station per request, so a client walks the list: it starts with BX 0 and passes the CX
// of each reply as the next BX. With three stations the replies carry 1, 2 and then 0xFFFF, which
// ends the walk.
int16_t Simulation::fnNetworkRead(Call& call) {
    const uint16_t index = call.request.regs.bx;
    // Two rows are fetched although one is returned: the second only shows whether another station
    // follows.
    Statement s = db_.prepare("SELECT number, name, answer FROM stations ORDER BY number LIMIT 2 OFFSET ?1");
    s.bind(1, index);
    std::vector<std::tuple<std::string, std::string, int>> rows;
    while (s.step()) rows.emplace_back(s.text(0), s.text(1), int(s.integer(2)));
    if (rows.empty()) return kErrNoSuchStation;
    StationRecord r{};
    cas::setField(r.number, std::get<0>(rows[0]));
    cas::setField(r.name, std::get<1>(rows[0]));
    r.answer = uint8_t(std::get<2>(rows[0]));
    const StationLine line = stationLine(std::get<0>(rows[0]));
    r.maxSpeed = uint8_t(line.maxSpeed);
    r.lineFlags = uint8_t(line.flags);
    r.hangUpAfter = uint8_t(line.hangUpAfter);
    r.noise = uint16_t(line.noise);
    std::vector<uint8_t>& out = call.reply.buffer;
    // Cleared first, so that unused name slots read as empty and each shorter name ends in a NUL.
    std::fill(out.begin(), out.end(), 0);
    Statement f = db_.prepare("SELECT name FROM station_files WHERE number = ?1 ORDER BY seq");
    f.bind(1, std::get<0>(rows[0]));
    size_t n = 0;
    while (f.step()) {
        const size_t at = sizeof r + n * kStationFileName;
        // Names that no longer fit the client's buffer are left out but still counted, so
        // fileCount shows the client that there are more than it received.
        if (at + kStationFileName <= out.size()) {
            // Cut to one byte less than the slot, which keeps the closing NUL.
            std::string name = f.text(0).substr(0, kStationFileName - 1);
            std::copy(name.begin(), name.end(), out.begin() + long(at));
        }
        ++n;
    }
    r.fileCount = uint8_t(std::min<size_t>(n, 255));
    const auto bytes = cas::recordBytes(r);
    // The record goes to the front last, because its fileCount is known only after the names have
    // been counted.
    std::copy(bytes.begin(), bytes.end(), out.begin());
    call.reply.regs.cx = rows.size() > 1 ? uint16_t(index + 1) : 0xFFFF;
    return 0;
}

// Only the number at the start of the record is read; the other fields of a StationRecord play no
// part in a removal.
int16_t Simulation::fnNetworkRemove(Call& call) {
    std::optional<std::string> number =
        recordText(std::span<const uint8_t>(call.request.buffer).subspan(0, sizeof(StationRecord::number)));
    if (!number) return kErrMalformed;
    Spool::Change change(spool_);
    if (!change.ok()) return spool_.failed();
    std::vector<int64_t> old = stationDocuments(db_, *number);
    if (!db_.prepare("DELETE FROM stations WHERE number = ?1").bind(1, *number).run()) return spool_.failed();
    // The count belongs to the latest statement that changed rows, so it has to be read before
    // dropUnusedDocuments runs its own. An unknown station leaves here without a commit.
    if (db_.changes() == 0) return kErrNoSuchStation;
    if (!spool_.dropUnusedDocuments(old) || !change.commit()) return spool_.failed();
    spool_.log("station " + *number + " removed by " + call.user.name);
    return 0;
}

int16_t Simulation::fnBoardInfo(Call& call) {
    const int board = call.request.regs.cx;
    // Boards are numbered from 1, so 0 is refused as well.
    if (board < 1 || board > spool_.boardCount()) return kErrNoSuchBoard;
    BoardInfoRecord r{};
    Statement s = db_.prepare("SELECT station, mode, state FROM boards WHERE number = ?1");
    s.bind(1, board);
    if (s.step()) {
        cas::setField(r.station, s.text(0));
        r.mode = uint8_t(s.integer(1));
        const std::string state = s.text(2);
        // A board with no state text is reported as 'I'; otherwise the first letter stands for the
        // state.
        r.state = state.empty() ? 'I' : state[0];
    }
    for (const auto& [id, t] : transfers_) {
        // A transfer belongs to a board that places the call as well as to one that answers it, so
        // a call between two of the manager's own boards shows up on both. Finished transfers are
        // passed over.
        if (t.finished || (t.board != board && t.answerBoard != board)) continue;
        r.handle = uint16_t(t.handle);
        r.pagesDone = uint16_t(t.done);
        r.pagesTotal = uint16_t(t.pages.size());
    }
    std::fill(call.reply.buffer.begin(), call.reply.buffer.end(), 0);
    const auto bytes = cas::recordBytes(r);
    std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
    return 0;
}

// Simulates a call from outside: the document is stored as a waiting call, then the boards get a
// chance to take it at once. The reply tells which of the three outcomes happened: BX names the
// answering board, BX 0 with success means that the call still waits, and kFailNoAnswer means that
// it was refused.
int16_t Simulation::fnIncomingCall(Call& call) {
    IncomingRecord r;
    cas::loadRecord(call.request.buffer, r);
    std::optional<std::string> from =
        recordText(std::span<const uint8_t>(call.request.buffer).subspan(0, sizeof r.from));
    if (!from) return kErrMalformed;
    if (uint8_t reason = checkFaxNumber(*from)) return failureCode(reason);
    if (r.transfer > cas::kTransferStandard) return kErrBadValue;
    if (call.request.descriptors.size() != 1) return kErrDocumentUnreadable;
    std::vector<uint8_t> bytes;
    if (int16_t rc = queues_.readSubmittedDocument(call.request.descriptors[0], bytes)) return rc;
    const std::optional<uint8_t> kind = detectFileType(bytes);
    if (!kind) return kErrDocumentMismatch;
    const uint8_t type = *kind;
    int pages = 0;
    if (int16_t rc = queues_.checkDocument(call, bytes, type, false, pages)) return rc;
    // Declared outside the block below because the id is needed after the change has ended.
    int64_t id = 0;
    {
        // The block ends the change before startIncomingCalls runs, which must find the new call
        // already committed.
        Spool::Change change(spool_);
        if (!change.ok()) return spool_.failed();
        const int64_t document = spool_.storeDocument(bytes, type, pages);
        const bool ok = document != 0 && db_.prepare("INSERT INTO incoming(from_number, transfer, document, "
                                                     "arrived) VALUES(?1, ?2, ?3, ?4)")
                                             .bind(1, *from)
                                             .bind(2, r.transfer)
                                             .bind(3, document)
                                             .bind(4, int64_t(spool_.managerNow()))
                                             .run();
        // Taken straight after the INSERT, before another insert could replace the value.
        id = db_.lastInsertId();
        spool_.log("call from " + *from + " (" + std::to_string(pages) + " pages)");
        if (!ok || !change.commit()) return spool_.failed();
    }
    startIncomingCalls(spool_.hostNow());
    call.reply.regs.bx = 0;
    for (const auto& [tid, tr] : transfers_)
        if (!tr.finished && tr.incoming == id) call.reply.regs.bx = uint16_t(tr.board);
    // Gone already: the manager refuses calls.
    Statement still = db_.prepare("SELECT 1 FROM incoming WHERE id = ?1");
    // No row alone is not proof, because a failed query gives none either. Only a query that
    // worked and found nothing counts as a refused call.
    const bool gone = !still.bind(1, id).step() && !still.failed();
    return gone ? failureCode(kFailNoAnswer) : 0;
}

} // namespace manager
