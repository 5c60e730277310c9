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

// A poll request to the job's destination (one destination only).
void SubmitPollRequest(bool interactive);

// Forwarding an event of the send queue, before and after the destination dialog: the job
// takes the old event's schedule, destination and cover text; then the job's destinations get
// tasks that reuse the old event's documents. `itemId` is the list row, 2048 + the handle.
// An event of a cover page alone is forwarded with its cover whatever the job's cover setting:
// PrepareForward then turns the setting on and answers true.
bool PrepareForward(uint16_t itemId, const cas::ControlFileHeader& old);
void SubmitForward(uint16_t itemId, bool interactive);
// Both around the destination dialog: nothing is submitted unless it is confirmed for sending.
void ForwardEvent(uint16_t itemId, const cas::ControlFileHeader& old);

} // namespace fxdesk
