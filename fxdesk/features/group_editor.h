// The group editor: destinations put together from phonebook entries and groups, to send to
// at once or to keep on the server as a named group.
#pragma once

#include <cstdint>
#include <string>

namespace fxdesk {

// Starts at phonebook row `startRow` (0: the first). 0 when no member is chosen on leaving,
// else 1 or the phonebook row to show: the one current after the last add, or the group saved.
uint16_t RunGroupEditor(uint16_t startRow);

// The name (in sharedText) and visibility of a new group: the visibility, or -1 when cancelled.
int AskGroupName();

// Stores the group `name` with the job's destination list as its members, replacing a group of
// the same name; its id, or a negative error (shown).
int16_t SaveGroup(const std::string& name, uint16_t visibility);

} // namespace fxdesk
