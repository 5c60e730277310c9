// The life of the host in a process: what runs at its start and at every exit (the dumps of
// DOSHOST_DUMP and the restore of the front end), also when a fatal signal ends it.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Idempotent; every entry point of the video, BIOS and mouse services calls it.
void startSession();

// DOSHOST_DUMP, or "" when no dumps are asked for.
const std::string& dumpPrefix();

// Writes the dumps of the screen as it is now to PREFIX.* (or PREFIX-suffix.* when a suffix is
// given); nothing without DOSHOST_DUMP.
void writeDumps(std::string_view suffix = {});

// Ends the process with `status` after the exit work (dumps, front end restore).
[[noreturn]] void endProgram(int status);

// Ends the process with status 2 after printing `message` on stderr, without dumps: for a
// configuration of the host that cannot work (a malformed key script, an unknown adapter).
[[noreturn]] void configurationError(std::string_view message);

} // namespace host
