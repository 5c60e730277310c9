/*
 * Pairs the manager's error codes with English texts and looks them up. One constant table serves
 * both functions: one hands it out whole, the other searches it and composes a text from the
 * code's two bytes when the table has no entry. Nothing is allocated, and a lookup cannot fail.
 */
#include "manager/core/errors.h"

#include <array>
#include <cstdio>

namespace manager {

namespace {
// The code is the key, not the text: "access denied" stands here under two codes. Should a code be
// listed twice, the earlier entry would win, because `errorText` stops at the first match. The
// call failures go through `failureCode`, so that their constants become codes of the same kind as
// the others.
constexpr ErrorInfo kCatalogue[] = {
    {kErrUnknownFunction, "function not supported by the fax manager"},
    {kErrMalformed, "malformed request"},
    {kErrBadValue, "value out of range"},
    {kErrSwitchedOff, "the fax manager is switched off"},
    {kErrManagerFailure, "internal failure of the fax manager"},
    {kErrBusy, "the fax manager is busy"},
    {kErrAccessDenied, "access denied"},
    {kErrUnknownUser, "no fax account for this user"},
    {kErrAccountDisabled, "account disabled"},
    {kErrBadDate, "date refused"},
    {kErrBadTime, "time refused"},
    {kErrNoSuchEvent, "no such event"},
    {kErrNoSuchUser, "no such user"},
    {kErrUserExists, "user name already in use"},
    {kErrNoFurtherEvent, "no further event"},
    {kErrBadUserName, "invalid user name"},
    {kErrTemplateUser, "the template user cannot be removed"},
    {kErrLastAdministrator, "the last administrator cannot be removed"},
    {kErrNoSuchBoard, "no such fax board"},
    {kErrEventBusy, "the event cannot be changed in its present state"},
    {kErrNoFreeHandle, "no free event handle"},
    {kErrNoSuchStation, "no such station"},
    {kErrNoSuchFile, "no such file"},
    {kErrControlUnreadable, "the control file cannot be read"},
    {kErrControlMalformed, "the control file header is malformed"},
    {kErrRecordMalformed, "a file transfer record is malformed or missing"},
    {kErrDocumentUnreadable, "a document cannot be read"},
    {kErrDocumentMismatch, "a document is not what its record says"},
    {kErrSpoolFailure, "the documents cannot be stored in the spool"},
    {kErrBadServerFileName, "invalid server file name"},
    {kErrNothingToSend, "nothing to send"},
    {kErrPrinterFailure, "the fax manager's printer failed"},
    {kErrTooManyPages, "more pages than one fax holds (1023)"},
    {failureCode(kFailBusy), "line busy"},
    {failureCode(kFailNoAnswer), "no answer"},
    {failureCode(kFailNoDialTone), "no dial tone"},
    {failureCode(kFailVoice), "a voice answered, no fax machine"},
    {failureCode(kFailLineDropped), "the line dropped during the transfer"},
    {failureCode(kFailNegotiation), "negotiation with the remote failed"},
    {failureCode(kFailTooManyErrors), "too many transmission errors"},
    {failureCode(kFailPageRefused), "the remote refused a page"},
    {failureCode(kFailNoResponse), "no response after a page"},
    {failureCode(kFailNothingToPoll), "nothing to poll"},
    {failureCode(kFailNotReceiving), "the remote is not set to receive"},
    {failureCode(kFailNoBinaryTransfer), "the remote takes no binary file transfer"},
    {failureCode(kFailFormatRefused), "resolution or page format refused"},
    {failureCode(kFailConversion), "a document could not be converted"},
    {failureCode(kFailCanceled), "canceled by the user"},
    {failureCode(kFailBoard), "fax board failure"},
    {failureCode(kFailBadNumber), "invalid phone number"},
    {failureCode(kFailInternational), "international dialling not permitted"},
    {failureCode(kFailUnknownStation), "unknown station"},
    {failureCode(kFailNoBoard), "no board free in time"},
    {failureCode(kFailBillingRequired), "a billing text is required"},
    {failureCode(kFailUnknown), "unknown failure"},
    {kErrPbNoSessions, "no sessions available"},
    {kErrPbDuplicate, "duplicate entry"},
    {kErrPbDatabaseFailed, "database failed"},
    {kErrPbSearchTypeUnknown, "search type unknown"},
    {kErrPbSearchFailed, "search failed"},
    {kErrPbAccessDenied, "access denied"},
    {kErrPbOutOfEntries, "out of entries"},
    {kErrPbPublicAdminOnly, "PUBLIC mode allowed for administrator only"},
    {kErrPbAddToNonGroup, "add to non-group"},
    {kErrPbNotInGroup, "entry not in group"},
    {kErrPbIllegalReplace, "illegal replace"},
};
} // namespace

// The span refers to the table itself, which lasts as long as the program, so callers may keep it.
std::span<const ErrorInfo> errorCatalogue() {
    return kCatalogue;
}

std::string_view errorText(int16_t code) {
    for (const ErrorInfo& e : kCatalogue)
        if (e.code == code) return e.text;
    // Each thread has its own buffer, so threads do not overwrite each other's text. Within a
    // thread the next unlisted code does, so a caller who wants to keep the text must copy it. The
    // longest result, "error class 255 number 255", is 26 characters and fits.
    static thread_local char text[48];
    // Codes are read as negative numbers whose magnitude holds the class in the high byte and the
    // number in the low one: -258 is 0x0102, class 1 number 2. Widening to `int` before negating
    // lets -32768 through as 0x8000, class 128 number 0. A positive code wraps within 16 bits, 5
    // giving class 255 number 251.
    unsigned magnitude = unsigned(-int(code)) & 0xFFFF;
    std::snprintf(text, sizeof text, "error class %u number %u", magnitude >> 8, magnitude & 0xFF);
    return text;
}

} // namespace manager
