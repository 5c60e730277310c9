// The resource compiler: readable sources of numbered texts and help topics, compiled into the
// binary resource container the programs load.
//
// Source format, line by line ("#" starts a comment line, blank lines are ignored):
//
//   table 5                    the texts that follow belong to table 5
//   12 "~OK"                   text 12 of that table; C escapes \" \\ \n \r \t \xHH
//   topic 0x1006               a help topic; its text is every following line up to a line
//   Help text, as it shows.    holding only "end" (kept as written, lines joined by line feeds)
//   end
//
// Texts are single bytes of the PC character set: ASCII as written, other codes as \xHH.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rsc {

struct Source {
    std::map<int, std::map<int, std::string>> tables;
    std::map<uint16_t, std::string> topics;
    // Where each text and topic was defined, for messages.
    std::map<std::pair<int, int>, std::string> textPlaces;
    std::map<uint16_t, std::string> topicPlaces;
};

// Adds the texts and topics of one source file; false with "file:line: message" on a fault,
// a text or topic defined twice included.
bool parse(std::string_view text, std::string_view fileName, Source& into, std::string& error);

// Every table from 0 to the highest one must hold its indexes from 0 up without a gap.
bool check(const Source& source, std::string& error);

// The string block: size, count, table count, table starts, offsets, then the NUL-terminated
// texts. False when it would not fit the 16-bit sizes.
bool stringBlock(const Source& source, std::vector<uint8_t>& block, std::string& error);
// The help block: count, ids, sizes, then the texts back to back.
bool helpBlock(const Source& source, std::vector<uint8_t>& block, std::string& error);

// One entry of a group's directory and the blocks it points to.
struct Entry {
    uint16_t id = 0;
    uint16_t version = 0;
    std::vector<uint8_t> strings;
    std::vector<uint8_t> help;
};
struct Group {
    uint16_t id = 0;
    std::vector<Entry> entries;
};

// The whole container: signature, format version, the groups and their directories, the end
// mark, then every entry's blocks; offsets are relative to the container's first byte.
std::vector<uint8_t> container(const std::vector<Group>& groups);

} // namespace rsc
