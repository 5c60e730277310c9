// The manager's catalogue of CAS error codes. A code is negative; its magnitude holds the class
// in the high byte and the number in the low byte. Class 1 and class 3 numbers share one text
// table on the client side, so they never overlap.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace manager {

constexpr int16_t casCode(unsigned errorClass, unsigned number) {
    return int16_t(-int((errorClass << 8) | number));
}

enum : int16_t {
    // Class 0: the request itself.
    kErrUnknownFunction = casCode(0, 1),
    kErrMalformed = casCode(0, 2),
    kErrBadValue = casCode(0, 3),
    kErrSwitchedOff = casCode(0, 4),
    kErrManagerFailure = casCode(0, 5),
    kErrBusy = casCode(0, 6), // said by the transport: the manager took no more connections
    // Class 1: identity, rights, the clock.
    kErrAccessDenied = casCode(1, 1),
    kErrUnknownUser = casCode(1, 3),
    kErrAccountDisabled = casCode(1, 4),
    kErrBadDate = casCode(1, 5),
    kErrBadTime = casCode(1, 6),
    // Class 2: events, users, boards.
    kErrNoSuchEvent = casCode(2, 1),
    kErrNoSuchUser = casCode(2, 2),
    kErrUserExists = casCode(2, 3),
    kErrNoFurtherEvent = casCode(2, 4),
    kErrBadUserName = casCode(2, 5),
    kErrTemplateUser = casCode(2, 6),
    kErrLastAdministrator = casCode(2, 7),
    kErrNoSuchBoard = casCode(2, 9),
    kErrEventBusy = casCode(2, 10),    // not in a state that allows the change asked for
    kErrNoFreeHandle = casCode(2, 11), // every event handle is in use
    kErrNoSuchStation = casCode(2, 12),
    // Class 3: files and submissions. Numbers 1, 3, 4, 5 and 6 belong to class 1 (shared table).
    kErrNoSuchFile = casCode(3, 2),
    kErrControlUnreadable = casCode(3, 7),
    kErrControlMalformed = casCode(3, 8),
    kErrRecordMalformed = casCode(3, 9),
    kErrDocumentUnreadable = casCode(3, 10),
    kErrDocumentMismatch = casCode(3, 11),
    kErrSpoolFailure = casCode(3, 12),
    kErrBadServerFileName = casCode(3, 13),
    kErrNothingToSend = casCode(3, 14),
    kErrPrinterFailure = casCode(3, 15),
    kErrTooManyPages = casCode(3, 16),
    // Class 6: the phonebook server.
    kErrPbNoSessions = casCode(6, 1),
    kErrPbDuplicate = casCode(6, 2),
    kErrPbDatabaseFailed = casCode(6, 3),
    kErrPbSearchTypeUnknown = casCode(6, 4),
    kErrPbSearchFailed = casCode(6, 5),
    kErrPbAccessDenied = casCode(6, 6),
    kErrPbOutOfEntries = casCode(6, 7),
    kErrPbPublicAdminOnly = casCode(6, 8),
    kErrPbAddToNonGroup = casCode(6, 13),
    kErrPbNotInGroup = casCode(6, 14),
    kErrPbIllegalReplace = casCode(6, 28),
};

// Class 4: why a transmission failed. A failed event's status is failureCode(reason); the code
// list of AAh names the reasons retried automatically.
enum : uint8_t {
    kFailBusy = 1,
    kFailNoAnswer = 2,
    kFailNoDialTone = 3,
    kFailVoice = 4,
    kFailLineDropped = 5,
    kFailNegotiation = 6,
    kFailTooManyErrors = 7,
    kFailPageRefused = 8,
    kFailNoResponse = 9,
    kFailNothingToPoll = 10,
    kFailNotReceiving = 11,
    kFailNoBinaryTransfer = 13,
    kFailFormatRefused = 14,
    kFailConversion = 17,
    kFailCanceled = 21,
    kFailBoard = 31,
    kFailBadNumber = 92,
    kFailInternational = 93,
    kFailUnknownStation = 94,
    kFailNoBoard = 95,
    kFailBillingRequired = 96,
    kFailUnknown = 99,
};
constexpr int16_t failureCode(uint8_t reason) {
    return casCode(4, reason);
}

struct ErrorInfo {
    int16_t code;
    std::string_view text;
};
std::span<const ErrorInfo> errorCatalogue();
// The catalogue's text, or "error class C number N" for a code outside it.
std::string_view errorText(int16_t code);

} // namespace manager
