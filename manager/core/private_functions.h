// Manager-private functions: their numbers and records are shared with the calling layer,
// which holds their one encoding; the manager names them here as its own.
#pragma once

#include "common/cas/manager_calls.h"

namespace manager {

using cas::kFnAdvanceClock;
using cas::kFnBoardInfo;
using cas::kFnClearPhonebook;
using cas::kFnEnableUser;
using cas::kFnIncomingCall;
using cas::kFnNetworkAdd;
using cas::kFnNetworkRead;
using cas::kFnNetworkRemove;
using cas::kFnOpenFileAsPdf;
using cas::kFnOpenFileAsTiff;
using cas::kFnReadAnyUser;
using cas::kFnServerFiles;
using cas::kFnStatus;
using cas::kFnStop;
using cas::kFnSwitch;

using cas::BoardInfoRecord;
using cas::IncomingRecord;
using cas::kStationAnswers;
using cas::kStationBusy;
using cas::kStationFileName;
using cas::kStationNoAnswer;
using cas::kStatusBufferSize;
using cas::kUserFlagDisabled;
using cas::kUserFlagTemplate;
using cas::ServerFileRecord;
using cas::StationRecord;

} // namespace manager
