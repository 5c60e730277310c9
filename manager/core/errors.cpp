#include "manager/core/errors.h"

#include <array>
#include <cstdio>

namespace manager {

namespace {
constexpr std::array<ErrorInfo, 30> kCatalogue{{
    {kErrUnknownFunction, "function not supported by the fax manager"},
    {kErrMalformed, "malformed request"},
    {kErrBadValue, "value out of range"},
    {kErrSwitchedOff, "the fax manager is switched off"},
    {kErrManagerFailure, "internal failure of the fax manager"},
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
    {kErrNoSuchFile, "no such file"},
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
}};
} // namespace

std::span<const ErrorInfo> errorCatalogue() {
    return kCatalogue;
}

std::string_view errorText(int16_t code) {
    for (const ErrorInfo& e : kCatalogue)
        if (e.code == code) return e.text;
    static thread_local char text[48];
    unsigned magnitude = unsigned(-int(code)) & 0xFFFF;
    std::snprintf(text, sizeof text, "error class %u number %u", magnitude >> 8, magnitude & 0xFF);
    return text;
}

} // namespace manager
