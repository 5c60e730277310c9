// The send job turned into task control files in the CAS directory and handed to the manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/cas/records.h"

namespace fxdesk {

// Reports `text` as a message window, or as a console line in the command-line mode.
void Report(std::string_view text, bool interactive);

// The record for one selected file; false (reported) when the file cannot be read.
bool WriteFileRecord(std::string_view path, cas::FileTransferRecord& record, bool interactive);

// Submits the job: one task per destination, a broadcast for several. The interactive form
// (with the file picker) comes with the dialogs; `interactive` chooses how errors are shown.
// 512.
uint16_t SubmitSendJob(bool interactive);
void SubmitBroadcast(bool interactive);

} // namespace fxdesk
