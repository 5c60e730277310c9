// BINBOOK: binary phonebook files loaded into the server phonebook, first every phone entry and
// group, then the members of every group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phonebook-tools/binary_phonebook.h"
#include "phonebook-tools/tool.h"

namespace pbtools {

// The store requests of a phone entry and of a group; the id of an update goes last.
std::vector<uint8_t> buildPhoneStoreRequest(const std::string& name, const std::string& fax,
                                            uint8_t binaryFlag, uint16_t visibility,
                                            std::optional<uint16_t> replaceId);
std::vector<uint8_t> buildGroupStoreRequest(const std::string& name, uint16_t visibility,
                                            std::optional<uint16_t> replaceId);

// The whole program on its arguments; returns the exit status.
int runBinbook(const std::vector<std::string>& arguments, Console& console);

} // namespace pbtools
