// Submitted task control files: the checks of 01h and A3h over the shared layout, and what a
// dial string dials. Pure functions over bytes, so the fuzz target drives them directly.
#pragma once

#include "common/cas/control_file.h"
#include "common/cas/records.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

constexpr size_t kHeaderSize = sizeof(cas::ControlFileHeader);  // 383
constexpr size_t kRecordSize = sizeof(cas::FileTransferRecord); // 128
constexpr size_t kMaxCoverBytes = 32768;                        // the cover text with its NUL
constexpr size_t kMaxRecords = 200;

using cas::ControlFile;

// Checks `bytes` against the control file layout and splits it. `withRecords` is false for A3h,
// whose control file carries none (its record count must be 0). Returns 0 or the CAS code of
// the first fault: kErrControlMalformed (header: size, event or transfer type, offsets, text
// fields without their NUL), kErrBadDate, kErrBadTime, kErrRecordMalformed (records missing or
// with a bad type, size or path), kErrNothingToSend (a send with neither documents nor cover).
// Bytes after the last record are not looked at.
int16_t parseControlFile(std::span<const uint8_t> bytes, bool withRecords, ControlFile& out);

// True for a packed DOS date of a day that exists (1980-2107).
bool validDosDate(uint16_t date);
bool validDosTime(uint16_t time);

// What a dial string dials: "{NAME}" names a station; otherwise the comma-separated part with
// the most digits is the number (commas are pauses, and around the number stand a billing
// prefix and suffix). International: that part begins with "+" or its digits with "00".
struct Dialled {
    bool valid = false;
    std::string digits; // the number's digits
    std::string name;   // for "{NAME}"
    bool international = false;
};
Dialled analyseDialString(std::string_view dial);

// 0 when `number` may be dialled as a destination's fax number, else the failure reason
// (kFailBadNumber: empty, no digits, or characters outside "0123456789 +-#@,.:;/()[]*").
uint8_t checkFaxNumber(std::string_view number);

// Whether a station registered as `stationDigits` answers a call to `dialled`: the same digits,
// or the same after a line prefix of up to four digits.
bool numberMatches(std::string_view stationDigits, std::string_view dialled);
std::string digitsOf(std::string_view text);

} // namespace manager
