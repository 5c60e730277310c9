/*
 * Decides whether a submitted control file is acceptable, and which number or station a dial
 * string means. Splitting the bytes is left to cas::readControlFile; the checks then run over
 * header, cover and records in a fixed order and return at the first fault, so that order decides
 * which code a client sees. Dial strings are reduced to a name in braces or to digits, and the fax
 * number check uses the same analysis for names. No state is kept between calls.
 */
#include "manager/core/control_file.h"

#include "common/cas/document_kind.h"
#include "manager/core/errors.h"

#include <algorithm>
#include <cstring>

namespace manager {

namespace {

// A fixed field filled to its last byte has no terminator, and reading it as a C string would run
// into what follows.
template <size_t N> bool hasNul(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

} // namespace

bool validDosDate(uint16_t date) {
    const cas::DosDate d = cas::unpackDosDate(date);
    if (d.month < 1 || d.month > 12 || d.day < 1) return false;
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    // 29 February 2100 is refused: 2100 divides by 100 but not by 400, so the limit stays 28.
    return d.day <= kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}

bool validDosTime(uint16_t time) {
    const cas::DosTime t = cas::unpackDosTime(time);
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

int16_t parseControlFile(std::span<const uint8_t> bytes, bool withRecords, ControlFile& out) {
    const cas::ControlFileFault fault = cas::readControlFile(bytes, out);
    // Only a short header ends the check here. Other faults wait until the header's fields are
    // judged, so that an earlier fault is reported first.
    if (fault == cas::ControlFileFault::ShortHeader) return kErrControlMalformed;
    const cas::ControlFileHeader& h = out.header;
    if (h.eventType != cas::kEventSend && h.eventType != cas::kEventPolledSend &&
        h.eventType != cas::kEventPolledReceive)
        return kErrControlMalformed;
    if (h.transferType > cas::kTransferBinary) return kErrControlMalformed;
    if (!hasNul(h.phoneNumber) || !hasNul(h.applicationTag) || !hasNul(h.destinationName) ||
        !hasNul(h.senderName) || !hasNul(h.logoPath))
        return kErrControlMalformed;
    // Date 0 is let through though it names no day. The time has no such exception, 0 being
    // midnight.
    if (h.eventDate.get() != 0 && !validDosDate(h.eventDate.get())) return kErrBadDate;
    if (!validDosTime(h.eventTime.get())) return kErrBadTime;

    if (fault == cas::ControlFileFault::BadRecordOffset || out.cover.size() > kMaxCoverBytes)
        return kErrControlMalformed;
    if (!out.cover.empty() && std::find(out.cover.begin(), out.cover.end(), 0) == out.cover.end())
        return kErrControlMalformed;

    const size_t count = h.fileCount.get();
    if (count > kMaxRecords || (!withRecords && count != 0)) return kErrRecordMalformed;
    if (h.eventType == cas::kEventPolledReceive && count != 0) return kErrRecordMalformed;
    if (fault == cas::ControlFileFault::MissingRecords) return kErrRecordMalformed;
    for (const cas::FileTransferRecord& r : out.records) {
        if (!cas::knownFileType(r.fileType) || r.textSize > 1 || !hasNul(r.path) || r.path[0] == '\0') return kErrRecordMalformed;
    }
    // A nonzero coverPage is enough for a send without documents.
    if (withRecords && h.eventType == cas::kEventSend && count == 0 && h.coverPage == 0)
        return kErrNothingToSend;
    return 0;
}

std::string digitsOf(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}

// "9,555 0100,12" has parts of 1, 7 and 2 digits, so it dials "5550100". On a tie the earlier part
// wins.
Dialled analyseDialString(std::string_view dial) {
    Dialled d;
    dial = trimmed(dial);
    if (!dial.empty() && dial.front() == '{') {
        size_t close = dial.find('}');
        // Without a closing brace the rest of the string is the name; "{}" is invalid.
        std::string_view inner =
            trimmed(dial.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        d.name = std::string(inner);
        d.valid = !d.name.empty();
        return d;
    }
    std::string_view best;
    size_t bestDigits = 0;
    for (size_t start = 0; start <= dial.size();) {
        size_t comma = dial.find(',', start);
        if (comma == std::string_view::npos) comma = dial.size();
        std::string_view part = trimmed(dial.substr(start, comma - start));
        const size_t n = digitsOf(part).size();
        if (n > bestDigits) {
            best = part;
            bestDigits = n;
        }
        start = comma + 1;
    }
    // Also guarantees that `best` is not empty when its first character is read below.
    if (bestDigits == 0) return d;
    d.valid = true;
    d.digits = digitsOf(best);
    d.international = best.front() == '+' || d.digits.starts_with("00");
    return d;
}

uint8_t checkFaxNumber(std::string_view number) {
    number = trimmed(number);
    if (number.empty()) return kFailBadNumber;
    if (number.front() == '{') return analyseDialString(number).valid ? 0 : kFailBadNumber;
    static constexpr std::string_view kAllowed = "0123456789 +-#@,.:;/()[]*";
    if (number.find_first_not_of(kAllowed) != std::string_view::npos) return kFailBadNumber;
    return digitsOf(number).empty() ? kFailBadNumber : 0;
}

bool numberMatches(std::string_view stationDigits, std::string_view dialled) {
    // Keeps the unsigned subtraction below from wrapping, and an empty station from matching any
    // number of up to four digits.
    if (stationDigits.empty() || dialled.size() < stationDigits.size()) return false;
    // Station "5550100" answers "95550100", one digit more, but not "0012125550100", six more.
    return dialled.size() - stationDigits.size() <= 4 && dialled.ends_with(stationDigits);
}

} // namespace manager
