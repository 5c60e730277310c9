/*
 * Turns schedule texts into packed DOS words and builds the string to dial. The job's two parsers
 * look for the ASAP and now words first and put the bare word back into the job's text; other
 * texts go to the same date and clock readers that the record overloads use. AlignNowWord edits
 * those texts, so it has to run before the parsers to affect their result.
 */
#include "fxdesk/features/schedule.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>

#include "fxdesk/core/session.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/send_job.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

constexpr size_t kDialField = 47;

std::string asapWord() {
    return t5(263);
}
std::string nowWord() {
    return t5(264);
}

// Matches the word anywhere in the text, in either case. An empty word would be found in every
// text, so it counts as not held.
bool holds(std::string_view text, const std::string& word) {
    return !word.empty() && dos::asciiUpper(text).find(dos::asciiUpper(word)) != std::string::npos;
}

std::tm now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// Empty tokens are kept, so a field's position holds: "12//26" gives "12", "" and "26".
std::vector<std::string> tokens(std::string_view text, char separator) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == separator)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The C runtime's reading of a number: leading digits, 0 for none.
long number(const std::string& token) {
    return std::strtol(token.c_str(), nullptr, 10);
}

// month/day/year or day.month.year into a packed DOS date.
std::optional<uint16_t> packedDate(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool monthFirst = text.find('/') != std::string_view::npos;
    if (!monthFirst && text.find('.') == std::string_view::npos) return std::nullopt;
    const std::vector<std::string> t = tokens(text, monthFirst ? '/' : '.');
    // A missing field reads as 0: a missing day fails the range check below, a missing year does
    // not.
    auto field = [&](size_t i) { return i < t.size() ? number(t[i]) : 0; };
    const long month = field(monthFirst ? 0 : 1), day = field(monthFirst ? 1 : 0);
    long year = field(2);
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    if (year > 1900) year -= 1900;
    // Two digits below 80 are this century's: 12/30/26 is 2026, never 1980.
    const bool shortYear = t.size() > 2 && !t[2].empty() && t[2].size() <= 2;
    // 2026 was cut to 126 above and gives 46; a two-digit 26 gives 46 too, and 99 gives 19.
    // Without a year the bits are 0, which is 1980. 12/30/26 packs as 46 << 9 | 12 << 5 | 30 =
    // 23966.
    const unsigned yearBits = year >= 80 ? unsigned(year - 80) & 0x7F : shortYear ? unsigned(year + 20) : 0;
    return uint16_t(yearBits << 9 | unsigned(month) << 5 | unsigned(day));
}

struct Clock {
    unsigned hour, minute, second;
};
// hour:minute:second.
std::optional<Clock> clockTime(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::vector<std::string> t = tokens(text, ':');
    // Letting only digits through rules out signs, so just the upper limits need a test. An empty
    // token reads as 0: "12:" is 12:00:00.
    for (const std::string& token : t)
        for (char c : token)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    auto field = [&](size_t i) { return i < t.size() ? number(t[i]) : 0; };
    const long hour = field(0), minute = field(1), second = field(2);
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return Clock{unsigned(hour), unsigned(minute), unsigned(second)};
}

std::string formatDate(const std::tm& date) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.tm_mon + 1, date.tm_mday, date.tm_year);
    return text;
}

} // namespace

void AlignNowWord(ScheduleField field) {
    const std::string now = nowWord();
    if (!holds(job.dateText, now) && !holds(job.timeText, now)) return;
    (field == ScheduleField::Date ? job.dateText : job.timeText) = now;
}

int ParseScheduleDate() {
    job.eventDate = 0;
    std::string text = job.dateText;
    if (holds(job.dateText, asapWord())) {
        job.dateText = asapWord();
        // With both texts ASAP the date stays 0; ASAP beside any other time text packs today's
        // date.
        if (holds(job.timeText, asapWord())) return 0;
        text = formatDate(now());
    } else if (holds(job.dateText, nowWord())) {
        job.dateText = nowWord();
        // Now is packed as this day last year, a past date whatever the time: on 12/30/2026 the
        // text is 12/30/125 and the year bits are 45.
        std::tm yearAgo = now();
        --yearAgo.tm_year;
        text = formatDate(yearAgo);
    }
    const std::optional<uint16_t> packed = packedDate(text);
    if (!packed) return -1;
    job.eventDate = *packed;
    return 0;
}

int ParseScheduleTime() {
    // A refused text leaves 0, the same value as ASAP, so only the return value tells them apart.
    job.eventTime = 0;
    std::string text = job.timeText;
    if (holds(job.timeText, asapWord())) {
        job.timeText = asapWord();
        return 0;
    }
    if (holds(job.timeText, nowWord())) {
        job.timeText = nowWord();
        const std::tm t = now();
        char formatted[40];
        std::snprintf(formatted, sizeof formatted, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        text = formatted;
    }
    const std::optional<Clock> clock = clockTime(text);
    if (!clock) return -1;
    job.eventTime = cas::packDosTime(clock->hour, clock->minute, clock->second);
    return 0;
}

int ParseScheduleDate(std::string_view text, cas::DateRecord& date) {
    const std::optional<uint16_t> packed = packedDate(text);
    if (!packed) return -1;
    const cas::DosDate d = cas::unpackDosDate(*packed);
    date.year = uint16_t(d.year);
    date.month = uint8_t(d.month);
    date.day = uint8_t(d.day);
    return 0;
}

int ParseScheduleTime(std::string_view text, cas::TimeRecord& time) {
    const std::optional<Clock> clock = clockTime(text);
    if (!clock) return -1;
    time.hour = uint8_t(clock->hour);
    time.minute = uint8_t(clock->minute);
    time.second = uint8_t(clock->second);
    return 0;
}

// `out` is cleared before the views are read, so neither may point into it. With billing prefix
// 88, billing 12 and phone prefix 9, 5551234 becomes 88,12,95551234. On false `out` keeps the
// whole string, which fillHeader reports.
bool ComposeDialString(std::string& out, std::string_view faxNumber, std::string_view billing) {
    out.clear();
    if (session.hasBillingPrefix) out += session.billingPrefix + "," + std::string(billing) + ",";
    if (session.hasPhonePrefix) out += session.phonePrefix;
    out += faxNumber;
    if (session.appendBilling) {
        if (!session.noPause) out += ",,";
        // Unless noUser is set, only what follows the first slash or hyphen is appended: 12/345
        // adds 345.
        const size_t mark = billing.find_first_of("/-");
        out += session.noUser || mark == std::string_view::npos ? billing : billing.substr(mark + 1);
    }
    return out.size() < kDialField;
}

} // namespace fxdesk
