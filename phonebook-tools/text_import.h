// TXTBOOK: delimited text phonebook files (.APB). The first line names the fields, every further
// line is one entry; values are checked by the type of their field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phonebook-tools/tool.h"

namespace pbtools {

enum class FieldType : uint8_t { Text, Number, Phone, Date, Time };

// Where a field's value goes in the store request.
enum class FieldSlot : uint8_t {
    Name,
    Owner,
    Id,
    Type,
    Company,
    FaxCountry,
    FaxArea,
    FaxNumber,
    VoiceCountry,
    VoiceArea,
    VoiceNumber,
    Time,
    PollCode,
    Audit,
    BinaryFlag,
    Revised,
};
constexpr size_t kSlotCount = 16;

struct FieldInfo {
    const char* name;
    FieldType type;
    FieldSlot slot;
    uint8_t tag; // the item's tag (inside E5h/E6h for the phone parts)
    size_t size; // in the entry; text and phone values keep size - 1 characters
};
// A field by its name, matched without regard to case.
const FieldInfo* findField(std::string_view name);

constexpr size_t kMaxColumns = 18;
constexpr size_t kMaxLine = 1023;

struct Syntax {
    char delimiter = ',';
    char escape = '\\';
    char dateSeparator = '-';
    char timeSeparator = ':';
};
constexpr char kQuote = '"';

// One value of a line. Text between a quoted value's closing quote and the delimiter makes it
// malformed; `text` then holds the field as the line writes it, for the message.
struct LineValue {
    std::string text;
    bool malformed = false;
};

// Splits a line into values; the line ends at its first CR or LF. `count` values are returned
// when given (missing ones empty), else as many as the line holds.
std::vector<LineValue> splitLine(std::string_view line, const Syntax& syntax,
                                 std::optional<size_t> count = std::nullopt);

// Value checks. Each gives the value to store, or nullopt for an invalid value.
std::optional<uint16_t> parseNumber(std::string_view value);
bool isPhoneValue(std::string_view value);
std::optional<uint16_t> parseDate(std::string_view value, char separator); // packed DOS date
std::optional<uint16_t> parseTime(std::string_view value, char separator); // packed DOS time

// The entry being built: one value per slot, texts as strings, words as numbers.
struct TextEntry {
    std::array<std::string, kSlotCount> text;
    std::array<uint16_t, kSlotCount> word{};
    void clear() { *this = TextEntry{}; }
};

// The store request: visibility, the id on an update, then one item per column in column order,
// with the fax and voice numbers at the first of their columns.
std::vector<uint8_t> buildTextStoreRequest(const TextEntry& entry,
                                           const std::vector<const FieldInfo*>& columns, uint16_t visibility,
                                           std::optional<uint16_t> replaceId);

enum class Disposition : uint8_t { Ask = 0, Abort = 1, Skip = 3, Accept = 5 };
std::optional<Disposition> dispositionByName(std::string_view name);

struct TextSettings : ImportSettings {
    Disposition disposition = Disposition::Ask;
    Syntax syntax;
};

// The whole program on its arguments; returns the exit status.
int runTxtbook(const std::vector<std::string>& arguments, Console& console);

} // namespace pbtools
