// DOSHOST_TRACE: one line per host event worth checking in tests (beeps, programs started,
// printer opened, CAS calls with registers).
#pragma once

#include <string_view>

namespace host {
bool tracing();
void trace(std::string_view line);
}  // namespace host
