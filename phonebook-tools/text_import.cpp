/*
 * Turns delimited text files into store requests for the server phonebook. A file is read whole
 * and taken line by line: the header picks the columns from a fixed table, each later line is
 * split into as many values, and the values are checked and packed into an entry. Valid entries
 * are sent ahead of their answers, but messages and questions still follow the order of the lines,
 * so pending stores are finished before anything is said about a bad line. The settings are shared
 * by the flags, the questions and the import, and outlive a single file. An abort ends the current
 * file and is passed on as its outcome.
 */
#include "phonebook-tools/text_import.h"

#include <algorithm>
#include <cctype>

#include "common/cas/calls.h"
#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "common/cas/records.h"
#include "host/dos/dos.h"
#include "phonebook-tools/stores_ahead.h"

namespace pbtools {

namespace {

using cas::ItemWriter;

// Each row gives a heading, the check it needs, the place in the entry, the item tag and the size.
// For text and phone fields the size includes the closing NUL, so Name holds at most 79
// characters. "Fax" and "Voice" are second headings for the slots of "FaxN" and "VoiceN".
constexpr FieldInfo kFields[] = {
    {"Name", FieldType::Text, FieldSlot::Name, cas::kTagName, 80},
    {"Owner", FieldType::Text, FieldSlot::Owner, cas::kTagOwner, 2},
    {"ID", FieldType::Number, FieldSlot::Id, cas::kTagId, 2},
    {"Type", FieldType::Number, FieldSlot::Type, cas::kTagType, 2},
    {"Company", FieldType::Text, FieldSlot::Company, cas::kTagCompany, 64},
    {"FaxC", FieldType::Phone, FieldSlot::FaxCountry, cas::kTagCountry, 10},
    {"FaxA", FieldType::Phone, FieldSlot::FaxArea, cas::kTagArea, 10},
    {"FaxN", FieldType::Phone, FieldSlot::FaxNumber, cas::kTagNumber, 64},
    {"VoiceC", FieldType::Phone, FieldSlot::VoiceCountry, cas::kTagCountry, 10},
    {"VoiceA", FieldType::Phone, FieldSlot::VoiceArea, cas::kTagArea, 10},
    {"VoiceN", FieldType::Phone, FieldSlot::VoiceNumber, cas::kTagNumber, 64},
    {"Time", FieldType::Time, FieldSlot::Time, cas::kTagSendTime, 2},
    {"PollCode", FieldType::Text, FieldSlot::PollCode, cas::kTagPollCode, 32},
    {"AuditInfo", FieldType::Text, FieldSlot::Audit, cas::kTagAudit, 32},
    {"BFTFlag", FieldType::Number, FieldSlot::BinaryFlag, cas::kTagBinaryFlag, 2},
    {"Revise", FieldType::Date, FieldSlot::Revised, cas::kTagRevised, 2},
    {"Fax", FieldType::Phone, FieldSlot::FaxNumber, cas::kTagNumber, 64},
    {"Voice", FieldType::Phone, FieldSlot::VoiceNumber, cas::kTagNumber, 64},
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The three parts of a number come from separate columns but go out as one item, so the request
// builder has to recognise any of them.
bool isFax(FieldSlot s) {
    return s == FieldSlot::FaxCountry || s == FieldSlot::FaxArea || s == FieldSlot::FaxNumber;
}
bool isVoice(FieldSlot s) {
    return s == FieldSlot::VoiceCountry || s == FieldSlot::VoiceArea || s == FieldSlot::VoiceNumber;
}
size_t slot(FieldSlot s) {
    return size_t(s);
}

// Reads an unsigned decimal part of a date or time; nullopt unless at least one digit.
std::optional<unsigned> digits(std::string_view& rest) {
    unsigned value = 0;
    size_t n = 0;
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) {
        // Stops well before an unsigned could overflow: the largest result is 100000 * 10 + 9 =
        // 1000009, far above what any caller accepts. Exact range limits are left to the callers.
        if (value > 100000) return std::nullopt;
        value = value * 10 + unsigned(rest[n] - '0');
        ++n;
    }
    if (n == 0) return std::nullopt;
    // Reached only on success; after a failure `rest` is as the caller passed it.
    rest.remove_prefix(n);
    return value;
}

// Where the line starting at `from` ends: its first CR or LF, or the end of `text`. (A plain
// loop: find_first_of runs a search of the set for every character.)
size_t lineEnd(std::string_view text, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] == '\r' || text[i] == '\n') return i;
    // A text without a line end gives npos, not its length, so callers must test for it before
    // computing with the result.
    return std::string_view::npos;
}

// Consumes the character only when it is there and otherwise leaves `rest` alone, which lets
// parseTime use it to see whether seconds follow.
bool separator(std::string_view& rest, char c) {
    if (rest.empty() || rest[0] != c) return false;
    rest.remove_prefix(1);
    return true;
}

} // namespace

// The result points into the fixed table, so it stays valid for the whole run and two results can
// be compared as pointers to tell whether they are the same field. An unknown name gives nullptr.
const FieldInfo* findField(std::string_view name) {
    for (const FieldInfo& f : kFields)
        if (dos::asciiEqualNoCase(f.name, name)) return &f;
    return nullptr;
}

// ---- Tokenising ---------------------------------------------------------------------------------

std::vector<LineValue> splitLine(std::string_view line, const Syntax& syntax, std::optional<size_t> count) {
    // Anything from the first CR or LF on is ignored, so "a,b\r\nc,d" splits like "a,b".
    size_t end = lineEnd(line);
    if (end != std::string_view::npos) line = line.substr(0, end);
    std::vector<LineValue> values;
    size_t pos = 0;
    // With a count the loop goes on past the end of the line and adds empty values, or stops early
    // and drops the surplus, so the caller gets exactly that many. Without one, a delimiter at the
    // very end adds no further value: "a," gives just "a".
    while (count ? values.size() < *count : pos < line.size()) {
        LineValue value;
        std::string& text = value.text;
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        // Remembered with the opening quote included, so that a malformed value can be given back
        // as it was written.
        const size_t start = pos;
        const bool quoted = pos < line.size() && line[pos] == kQuote;
        if (quoted) ++pos;
        while (pos < line.size()) {
            char c = line[pos++];
            // Tested before quotes and delimiters, so an escaped one is plain text both inside and
            // outside quotes. An escape at the very end of the line has nothing to protect and is
            // dropped.
            if (c == syntax.escape) {
                if (pos < line.size()) text += line[pos++];
                continue;
            }
            if (quoted && c == kQuote) {
                // A doubled quote stands for one, as spreadsheets write it.
                if (pos < line.size() && line[pos] == kQuote) {
                    text += line[pos++];
                    continue;
                }
                // After the closing quote only blanks may come before the delimiter. In `"say"
                // junk,next` the quote closes at index 4 and the comma is at 10; " junk" lies
                // between, so the value becomes `"say" junk`, marked malformed, and reading
                // resumes at 11.
                size_t stop = line.find(syntax.delimiter, pos);
                if (stop == std::string_view::npos) stop = line.size();
                std::string_view rest = line.substr(pos, stop - pos);
                if (rest.find_first_not_of(" \t") != std::string_view::npos) {
                    value.malformed = true;
                    text = line.substr(start, stop - start);
                }
                pos = stop < line.size() ? stop + 1 : stop;
                break;
            }
            // Inside quotes the delimiter is ordinary text; a quote that is never closed therefore
            // takes in the rest of the line.
            if (!quoted && c == syntax.delimiter) break;
            text += c;
        }
        while (!text.empty() && isBlank(text.back())) text.pop_back();
        // Trailing blanks have been cut by now, including those that stood inside the quotes.
        values.push_back(std::move(value));
    }
    return values;
}

// ---- Value checks -------------------------------------------------------------------------------

std::optional<uint16_t> parseNumber(std::string_view value) {
    // A column left empty means 0, not an invalid value; the date and time checks below do the
    // same.
    if (value.empty()) return 0;
    bool negative = false;
    if (value[0] == '-' || value[0] == '+') {
        negative = value[0] == '-';
        value.remove_prefix(1);
    }
    std::string_view rest = value;
    std::optional<unsigned> n = digits(rest);
    if (!n || !rest.empty()) return std::nullopt;
    // `digits` returns no more than 1000009, so the negation fits in int32_t; "-1" ends up as
    // 65535.
    if (negative) return uint16_t(-int32_t(*n)); // stored as its low 16 bits
    if (*n >= 65536) return std::nullopt;
    return uint16_t(*n);
}

bool isPhoneValue(std::string_view value) {
    // Braces mark a value whose contents are not checked at all, as in "{ISDN 123}". The length
    // test keeps a lone brace from matching itself at both ends.
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') return true;
    return value.find_first_not_of("0123456789 +-#@,.:;/()[]") == std::string_view::npos;
}

std::optional<uint16_t> parseDate(std::string_view value, char sep) {
    if (value.empty()) return 0;
    std::string_view rest = value;
    // Day, month, year in that order, each followed by what must come next. Because `rest` has to
    // be empty at the end, "1-1-1999x" is refused as well as "1-1".
    auto day = digits(rest);
    if (!day || !separator(rest, sep)) return std::nullopt;
    auto month = digits(rest);
    if (!month || !separator(rest, sep)) return std::nullopt;
    auto year = digits(rest);
    if (!year || !rest.empty()) return std::nullopt;
    // Zero passes for day and month, so "0-0-1980" packs to 0, the same word as an empty value.
    // Years start at 1980 because the packed form counts from there.
    if (*day > 31 || *month > 12 || *year < 1980 || *year > 2088) return std::nullopt;
    return cas::packDosDate(*year, *month, *day);
}

std::optional<uint16_t> parseTime(std::string_view value, char sep) {
    if (value.empty()) return 0;
    std::string_view rest = value;
    auto hours = digits(rest);
    if (!hours || !separator(rest, sep)) return std::nullopt;
    auto minutes = digits(rest);
    if (!minutes) return std::nullopt;
    unsigned seconds = 0;
    // Seconds are optional, but a second separator commits to them: "12:30" is complete and
    // "12:30:" is refused.
    if (separator(rest, sep)) {
        auto s = digits(rest);
        if (!s) return std::nullopt;
        seconds = *s;
    }
    if (!rest.empty() || *hours > 23 || *minutes > 59 || seconds > 59) return std::nullopt;
    return cas::packDosTime(*hours, *minutes, seconds);
}

// Whole words only, in any case; nullopt lets the caller report the option and keep the
// disposition it had.
std::optional<Disposition> dispositionByName(std::string_view name) {
    if (dos::asciiEqualNoCase(name, "ASK")) return Disposition::Ask;
    if (dos::asciiEqualNoCase(name, "ABORT")) return Disposition::Abort;
    if (dos::asciiEqualNoCase(name, "SKIP")) return Disposition::Skip;
    if (dos::asciiEqualNoCase(name, "ACCEPT")) return Disposition::Accept;
    return std::nullopt;
}

// ---- Store request ------------------------------------------------------------------------------

std::vector<uint8_t> buildTextStoreRequest(const TextEntry& entry,
                                           const std::vector<const FieldInfo*>& columns, uint16_t visibility,
                                           std::optional<uint16_t> replaceId) {
    // Everything is nested in one store item: visibility first, then the id of the entry to
    // replace if there is one, then the columns in the order of the file.
    ItemWriter w;
    w.begin(cas::kTagStore).word(cas::kTagVisibility, visibility);
    if (replaceId) w.word(cas::kTagId, *replaceId);
    bool faxDone = false, voiceDone = false;
    auto number = [&](uint8_t tag, FieldSlot country, FieldSlot area, FieldSlot local) {
        // All three parts are written even when the file has a column for only one of them; the
        // others go out as empty strings.
        w.begin(tag)
            .string(cas::kTagCountry, entry.text[slot(country)])
            .string(cas::kTagArea, entry.text[slot(area)])
            .string(cas::kTagNumber, entry.text[slot(local)])
            .end();
    };
    for (const FieldInfo* f : columns) {
        // Ignored columns are null and leave no trace in the request.
        if (!f) continue;
        if (isFax(f->slot)) {
            // The first fax column writes the whole number, later ones add nothing. With FaxN
            // before FaxA the item stands at FaxN's place and already holds the area code, since
            // the entry is complete before this runs.
            if (!faxDone)
                number(cas::kTagFax, FieldSlot::FaxCountry, FieldSlot::FaxArea, FieldSlot::FaxNumber);
            faxDone = true;
        } else if (isVoice(f->slot)) {
            if (!voiceDone)
                number(cas::kTagVoice, FieldSlot::VoiceCountry, FieldSlot::VoiceArea, FieldSlot::VoiceNumber);
            voiceDone = true;
        } else if (f->slot == FieldSlot::Owner) {
            // Two bytes as the entry holds them: the character and its NUL.
            const std::string& owner = entry.text[slot(f->slot)];
            const uint8_t bytes[2] = {uint8_t(owner.empty() ? 0 : owner[0]), 0};
            w.bytes(f->tag, bytes);
        } else if (f->type == FieldType::Text) {
            w.string(f->tag, entry.text[slot(f->slot)]);
        } else {
            // Numbers, dates and times were reduced to one 16-bit word during conversion, so they
            // need no distinction here.
            w.word(f->tag, entry.word[slot(f->slot)]);
        }
    }
    w.end();
    return w.take();
}

// ---- The program --------------------------------------------------------------------------------

namespace {

const char kUsage[] =
    "Usage:\n\tTXTBOOK [flags] [d:][path]filename[.APB] [[d:][path]filename[.APB] ..]\nFlags:\n\t/Q\tQuiet "
    "mode.\n\t/V:nnn\tVisibility of the entries; nnn must be one of the following:\n\t\tPRV = make the "
    "entries "
    "private (default)\n\t\tSHR = make the entries shared\n\t\tPUB = make the entries public (admins "
    "only)\n\t/F:c\tSet field delimiter character to 'c'.\n\t/E:c\tSet escape character to 'c'.\n\t/D:c\tSet "
    "date separator character to 'c'.\n\t/T:c\tSet time separator character to 'c'.\n\t/I:nnn\tInvalid entry "
    "disposition; nnn must be one of the following:\n\t\tASK = ask for disposition of the entry "
    "(default)\n\t\tABORT = abort the program\n\t\tSKIP = skip all invalid entries\n\t\tACCEPT = accept all "
    "entries\n\t/H,/?\tShow this brief help text.\n";

// Lines of a text file read whole; each at most kMaxLine characters, the rest of a longer line
// dropped so that it never turns into an entry of its own. A line ends with LF, CR LF or a CR
// alone, as some spreadsheets write it, so no line is lost behind a CR.
class LineReader {
public:
    explicit LineReader(std::string data) : data_(std::move(data)) {}
    bool next(std::string& line) {
        // A line end at the end of the data starts no further line: "a\n" gives one line, and an
        // empty file gives none.
        if (pos_ >= data_.size()) return false;
        size_t end = lineEnd(data_, pos_);
        size_t stop = end == std::string::npos ? data_.size() : end;
        // Only the copy is cut to kMaxLine; the position below moves on from the real end of the
        // line, which is how the rest gets dropped.
        line.assign(data_, pos_, std::min(stop - pos_, kMaxLine));
        pos_ = end == std::string::npos ? data_.size() : end + 1;
        // CR LF must be taken as one end. Otherwise each such line would be followed by an empty
        // one and the line numbers in messages would be off.
        if (end != std::string::npos && data_[end] == '\r' && pos_ < data_.size() && data_[pos_] == '\n')
            ++pos_;
        return true;
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Gives false when a read fails as well as when the open does, so the caller never works on part
// of a file. The handle is closed on every way out after a successful open.
bool readWholeFile(const std::string& path, std::string& data) {
    dos::Handle h = -1;
    if (dos::open(path, dos::kRead | dos::kDenyWrite, h) != dos::kOk) return false;
    data.clear();
    char chunk[65536];
    for (;;) {
        size_t got = 0;
        if (dos::read(h, chunk, sizeof chunk, got) != dos::kOk) {
            dos::close(h);
            return false;
        }
        // A successful read of zero bytes is the end of the file; a short read just leads to
        // another one.
        if (got == 0) break;
        data.append(chunk, got);
    }
    dos::close(h);
    return true;
}

// One object serves all files of a run. Columns, counters and the abort mark start afresh with
// each file, while the settings are the caller's own and carry over.
class TextImport {
public:
    TextImport(Tool& tool, TextSettings& settings) : tool_(tool), s_(settings), stores_(tool) {}

    FileOutcome processFile(const std::string& path);

private:
    using LineResult = StoreOutcome;
    // Converts the line's values into `entry`, saying what is invalid and asking what to do.
    // `quietly`: only whether every value is valid (Failed when one is not), nothing said or asked.
    LineResult convertLine(const std::vector<LineValue>& values, unsigned number, TextEntry& entry,
                           bool quietly);
    // Checks one value; false when it is not valid.
    bool convert(const FieldInfo& f, const std::string& value, TextEntry& entry);
    std::vector<uint8_t> request(const TextEntry& entry, std::optional<uint16_t> replaceId) const;
    // Finishes the line of `entry` once its store is answered; false after an abort.
    bool finishLine(TextEntry& entry, const StoreAnswer& answer);
    void count(LineResult result);

    Tool& tool_;
    // A reference, because flags between file names change the settings and the answers "skip all"
    // and "accept all" are written back here, so they hold for later files too.
    TextSettings& s_;
    // One element for each column of the header, null where the column is ignored; index c here
    // matches value c of a split line.
    std::vector<const FieldInfo*> columns_;
    Counters counters_;
    StoresAhead stores_;
    bool aborted_ = false;
};

// Touches the entry only when the value is valid. After a refusal the slot keeps its initial empty
// text or 0, and that is what an accepted line then stores.
bool TextImport::convert(const FieldInfo& f, const std::string& value, TextEntry& entry) {
    const size_t i = slot(f.slot);
    switch (f.type) {
    case FieldType::Text:
        // One less than the field size leaves room for the NUL; longer text is cut without a
        // message.
        entry.text[i] = value.substr(0, f.size - 1);
        return true;
    case FieldType::Phone:
        // Under "accept" a phone value is stored whatever characters it holds. The word types
        // below cannot do that, as there is no number to store, so they still count as invalid.
        if (s_.disposition != Disposition::Accept && !isPhoneValue(value)) return false;
        entry.text[i] = value.substr(0, f.size - 1);
        return true;
    case FieldType::Number:
    case FieldType::Date:
    case FieldType::Time: {
        std::optional<uint16_t> word = f.type == FieldType::Number ? parseNumber(value)
                                       : f.type == FieldType::Date
                                           ? parseDate(value, s_.syntax.dateSeparator)
                                           : parseTime(value, s_.syntax.timeSeparator);
        if (!word) return false;
        entry.word[i] = *word;
        return true;
    }
    }
    return false;
}

TextImport::LineResult TextImport::convertLine(const std::vector<LineValue>& values, unsigned number,
                                               TextEntry& entry, bool quietly) {
    bool skip = false, abort = false;
    // A skipped line is still checked to its end so that its other invalid values are reported
    // too; only an abort stops at once. The caller must pass at least as many values as there are
    // columns.
    for (size_t c = 0; c < columns_.size() && !abort; ++c) {
        const FieldInfo* f = columns_[c];
        const LineValue& value = values[c];
        // A malformed value never reaches convert, so it is invalid even for a text field, which
        // would otherwise take anything.
        if (!f || (!value.malformed && convert(*f, value.text, entry))) continue;
        // The first invalid value settles a quiet check. The entry may be partly filled by then
        // and must be reset before a second pass.
        if (quietly) return LineResult::Failed;
        tool_.sayf("Invalid value '%s' in field '%s' on line %u.", value.text.c_str(), f->name, number);
        Disposition d = s_.disposition;
        char key = 0;
        // Only "ask" sets a key; for the other dispositions it stays 0 and the tests below go by
        // the disposition alone.
        if (d == Disposition::Ask)
            key =
                tool_.askKey("TXTBOOK: [A]bort, [S]kip, S[k]ip all, A[c]cept, Acc[e]pt all? ", "ASKCE", 'A');
        if (d == Disposition::Abort || key == 'A') {
            abort = true;
        } else if (d == Disposition::Skip || key == 'S' || key == 'K') {
            skip = true;
            // Takes effect from the next invalid value on, even one in the same line, because the
            // disposition is read afresh for each.
            if (key == 'K') s_.disposition = Disposition::Skip;
        } else {
            tool_.say("Accepted.");
            if (key == 'E') s_.disposition = Disposition::Accept;
        }
    }
    // An abort outweighs a skip decided earlier in the same line.
    if (abort) return LineResult::Aborted;
    if (skip) return LineResult::Skipped;
    return LineResult::Stored;
}

std::vector<uint8_t> TextImport::request(const TextEntry& entry, std::optional<uint16_t> replaceId) const {
    return buildTextStoreRequest(entry, columns_, s_.visibility, replaceId);
}

void TextImport::count(LineResult result) {
    if (result == LineResult::Stored) ++counters_.added;
    // Uses |= so that a later harmless result cannot clear an abort that has been noted.
    aborted_ |= tool_.sayNotStored(result, counters_);
}

bool TextImport::finishLine(TextEntry& entry, const StoreAnswer& answer) {
    // A copy, because `build` writes to the name in the entry while the store is being settled.
    std::string name = entry.text[slot(FieldSlot::Name)];
    // Said when the answer is handled, not when the store is sent, so that each announcement
    // stands directly before whatever its own entry brings up.
    if (!s_.quiet) tool_.sayf("Adding entry '%s'.", name.c_str());
    // Makes the request again for a changed name or for replacing an existing entry; the other
    // values stay as they were converted.
    auto build = [&](const std::string& n, std::optional<uint16_t> replaceId) {
        entry.text[slot(FieldSlot::Name)] = n;
        return request(entry, replaceId);
    };
    uint16_t id = 0;
    count(tool_.store(build, name, id, counters_, answer));
    return !aborted_;
}

FileOutcome TextImport::processFile(const std::string& path) {
    std::string data;
    if (!readWholeFile(path, data)) {
        tool_.sayf("Cannot open '%s' for reading.", path.c_str());
        return FileOutcome::NotOpened;
    }
    tool_.sayf("Processing %s", path.c_str());
    // Statistics are per file, so the numbers must not carry over from the one before.
    counters_ = Counters{};
    columns_.clear();
    LineReader lines(std::move(data));
    std::string line;
    if (lines.next(line)) {
        std::vector<LineValue> names = splitLine(line, s_.syntax);
        // Columns beyond the limit are dropped here, and the count passed to splitLine then drops
        // their values from each line.
        if (names.size() > kMaxColumns) names.resize(kMaxColumns);
        for (const LineValue& name : names) {
            const std::string& n = name.text;
            // A heading with text after its closing quote is treated as unknown rather than
            // matched in part.
            const FieldInfo* f = name.malformed ? nullptr : findField(n);
            bool repeated = false;
            for (const FieldInfo* earlier : columns_) repeated |= f && earlier == f;
            if (!f)
                tool_.sayf("Unrecognized field '%s' ignored.", n.c_str());
            else if (repeated)
                tool_.sayf("Field '%s' already specified. Ignored.", n.c_str());
            // An ignored column still takes a place, because the values of later lines are matched
            // to columns by position alone.
            columns_.push_back(f && !repeated ? f : nullptr);
        }
    }
    // Stores that replace an entry are not sent ahead: taking one back is no delete.
    bool replaces = std::find(columns_.begin(), columns_.end(), findField("ID")) != columns_.end();
    // With an ID column the limit is 1 and each store is settled on its own; otherwise up to
    // kStoresAhead may be waiting for answers.
    stores_.start(replaces ? 1 : kStoresAhead);
    aborted_ = false;
    // Numbers run from the first line after the header and also count blank lines, since
    // `continue` still reaches the increment.
    for (unsigned number = 1; !aborted_ && lines.next(line); ++number) {
        // A blank line holds no entry.
        if (line.find_first_not_of(" \t\r\x1A") == std::string::npos) continue;
        // Asking for exactly the number of columns pads short lines and cuts long ones, so
        // convertLine can index the values without a check.
        std::vector<LineValue> values = splitLine(line, s_.syntax, columns_.size());
        TextEntry entry;
        // The quiet pass decides whether the line can be sent ahead straight away. Speaking up
        // here would put its message before the results of lines still waiting for an answer.
        LineResult result = convertLine(values, number, entry, /*quietly=*/true);
        if (result != LineResult::Stored) {
            // Its messages and questions come after the answers of the lines before it.
            stores_.finishAll();
            // Settling the earlier lines may have ended in an abort, and then nothing more may be
            // said or asked about this one.
            if (aborted_) break;
            // The quiet pass may have filled some slots; the second pass starts clean.
            entry = TextEntry{};
            result = convertLine(values, number, entry, false);
        }
        if (result == LineResult::Stored) {
            // Built before the entry is moved into the callback below. The callback keeps the
            // entry because a rename or an update needs the request built again.
            std::vector<uint8_t> store = request(entry, std::nullopt);
            stores_.add(std::move(store),
                        [this, entry = std::move(entry)](const StoreAnswer& answer) mutable {
                            return finishLine(entry, answer);
                        });
        } else {
            count(result);
        }
    }
    // Answers may still be outstanding after the last line, and the counters are complete only
    // when they are in.
    stores_.finishAll();
    // After an abort the statistics are shown even in quiet mode.
    if (!s_.quiet || aborted_) tool_.statistics(counters_, false);
    return aborted_ ? FileOutcome::Aborted : FileOutcome::Processed;
}

} // namespace

int runTxtbook(const std::vector<std::string>& arguments, Console& console) {
    Tool tool("TXTBOOK", "[A]bort, [R]ename, [U]update, [S]kip? ", console);
    TextSettings settings;
    // Import, flag handler and runImport all work on the same settings object, so a flag given
    // between two file names changes how the next file is read.
    TextImport import(tool, settings);
    // Returning true means the flag has been dealt with; false leaves it to be reported as
    // unrecognized.
    auto ownFlag = [&](const Flag& flag, const std::string& argument) {
        const std::string& v = flag.value;
        switch (flag.letter) {
        case 'I':
            if (auto d = dispositionByName(v))
                settings.disposition = *d;
            else
                tool.sayf("Unrecognized disposition option '%s' ignored.", argument.c_str());
            // Also reached after a bad disposition: it has had its own message and must not be
            // reported a second time.
            return true;
        case 'F':
        case 'E':
        case 'D':
        case 'T': {
            // Each of these needs exactly one character, so "/F:" and "/F:ab" are turned away and
            // the current character stays.
            if (v.size() != 1) return false;
            char& target = flag.letter == 'F'   ? settings.syntax.delimiter
                           : flag.letter == 'E' ? settings.syntax.escape
                           : flag.letter == 'D' ? settings.syntax.dateSeparator
                                                : settings.syntax.timeSeparator;
            target = v[0];
            return true;
        }
        default:
            return false;
        }
    };
    return runImport(tool, arguments, settings,
                     {.purpose = "Loads delimited text files into the server phonebook.",
                      .usage = kUsage,
                      .extension = ".APB",
                      .ownFlag = ownFlag,
                      .processFile = [&](const std::string& path) { return import.processFile(path); }});
}

} // namespace pbtools
