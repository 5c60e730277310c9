// FXDESK.CFG: found in the CAS directory or beside the program, read into the session's record,
// and written back by the settings dialogs.
#pragma once

#include <string>
#include <string_view>

#include "fxdesk/core/session.h"

namespace fxdesk {

// The record with every field at its default; the logo field takes `logoPath` or "NONE".
FxdeskConfig DefaultConfig(std::string_view logoPath);

// `directory` + `name` in `path`; false (and a console line naming it) when it would not fit
// an 80-byte field.
bool ComposePath(std::string_view directory, std::string_view name, std::string& path);

// Reads the configuration into session.config, or sets the defaults; false only when the path
// in the CAS directory cannot be held (start-up then ends).
bool ReadConfig();

// Stores the display name in the user's record and writes the configuration file.
void SaveConfig();

} // namespace fxdesk
