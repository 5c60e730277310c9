// The manager's settings as fxdesk edits them: its clock, the two settings dialogs and the code
// lists of retried failures and retry delays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/cas/records.h"

namespace fxdesk {

// The clock dialog follows the manager's clock while this is set.
extern bool liveClock;
// The code lists as last shown; both texts persist between uses of the dialog.
extern cas::CodeListRecord codeList;
extern std::string firstCodeText, secondCodeText;

// The first list's text again: the typed tokens that are not offered codes, in order, then
// every checked code in table order, joined with ",".
std::string RebuildCodeText(std::string_view old, const bool (&checked)[21]);
// The 21 codes the dialog offers, in table order.
extern const uint8_t kOfferedCodes[21];

uint16_t ServerClockDialog();     // 512
uint16_t ServerSettingsDialog1(); // 512
uint16_t ServerSettingsDialog2(); // 512
uint16_t CodeListDialog();        // 512

} // namespace fxdesk
