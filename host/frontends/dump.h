// The dumps of the screen that tests assert on. In text modes: PREFIX.txt (the text as UTF-8,
// one line per row, trailing blanks trimmed), PREFIX.attr (the attributes, two upper-case hex
// digits per cell, one line per row). In graphics modes: PREFIX.pbm (the frame as it shows, P4,
// lit pixels white). Always PREFIX.png, the screen as a window shows it (host/frontends/picture.h),
// blinking cells in their visible phase and without the cursor.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string screenText();       // the contents of PREFIX.txt
std::string screenAttributes(); // the contents of PREFIX.attr
std::string screenPbm();        // the contents of PREFIX.pbm; "" in text modes
bool writeScreenPng(const std::string& path);

// Writes the dumps of the current mode as base.*.
bool writeScreenDumps(const std::string& base);

// DOSHOST_DUMP, or "" when no dumps are asked for.
const std::string& dumpPrefix();

// Writes the dumps of the screen as it is now to PREFIX.* (or PREFIX-suffix.* when a suffix is
// given); nothing without DOSHOST_DUMP.
void writeDumps(std::string_view suffix = {});

} // namespace host
