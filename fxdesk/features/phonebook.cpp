#include "fxdesk/features/phonebook.h"

#include <string>

#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

uint16_t phonebookSession = 0;

namespace {
// The fields every reply carries, in the order the server is asked for them.
constexpr uint8_t kFieldList[] = {
    cas::kTagType,  cas::kTagPosition,   cas::kTagId,    cas::kTagName,       cas::kTagCompany,  cas::kTagFax,
    cas::kTagVoice, cas::kTagBinaryFlag, cas::kTagAudit, cas::kTagVisibility, cas::kTagSendTime, 0x00};
} // namespace

int16_t OpenPhonebookSession() {
    cas::ItemWriter request;
    request.tagList(cas::kTagFieldList, kFieldList);
    std::string serverName;
    uint16_t handle = 0;
    const int16_t result = cas::CasPhonebookOpen(request.data(), handle, serverName);
    if (result < 0) {
        ShowMessage(ErrorText(result), kNotice);
        return result;
    }
    phonebookSession = handle;
    return result;
}

int16_t ClosePhonebookSession() {
    if (phonebookSession == 0) return 0;
    const int16_t result = cas::CasPhonebookClose(phonebookSession);
    phonebookSession = 0;
    return result;
}

} // namespace fxdesk
