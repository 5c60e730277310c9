// The schedule texts of a send (a date, a time, or the words for "as soon as possible" and
// "now") as packed DOS words, and the number actually dialled.
#pragma once

#include <string>
#include <string_view>

#include "common/cas/records.h"

namespace fxdesk {

enum class ScheduleField { Date, Time };

// Puts the now word in `field` when either of the job's texts holds it.
void AlignNowWord(ScheduleField field);

// The job's own texts into its packed date and time; 0 valid, -1 not.
int ParseScheduleDate();
int ParseScheduleTime();
// A text into a date or time record (no words); 0 valid, -1 not.
int ParseScheduleDate(std::string_view text, cas::DateRecord& date);
int ParseScheduleTime(std::string_view text, cas::TimeRecord& time);

// The dial string of a destination with the prefixes and flags of the start-up options; false
// when it would not fit the 47-byte phone-number field.
bool ComposeDialString(std::string& out, std::string_view faxNumber, std::string_view billing);

} // namespace fxdesk
