// The settings that shape every send: resolution, text width, cover page, sender name, logo
// and the picker's start directory, and the defaults kept in the configuration.
#pragma once

#include <cstdint>
#include <string>

namespace fxdesk {

// The configuration's defaults into the job, once at the start of the interactive mode.
void TakeSendDefaults();

// The send options window: 512 after OK, 27 after cancel.
uint16_t RunSendOptions();

// Makes `path` the job's logo when it is a PCX file (or a file the manager holds); otherwise
// the no-logo word, with the reason shown. An empty path means no logo.
void ChooseLogo(const std::string& path);

} // namespace fxdesk
