// Builds binary phonebook files for tests from readable descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pbtest {

struct PbRecordSpec {
    size_t index; // table slot
    uint8_t kind; // 1 phone, 2 group, anything else as given
    std::string name;
    std::string fax;
    uint8_t binaryFlag = 0;
    std::vector<uint16_t> members; // groups
    uint16_t firstWord = 0;
};

struct PbBook {
    std::vector<PbRecordSpec> records;
    uint16_t signature = 0xBB1A;
    uint8_t major = 1, minor = 5;
    uint16_t variableFields = 0;
};

// Header, then the records in the order given, each group followed by its member list.
inline std::vector<uint8_t> writePb(const PbBook& book) {
    std::vector<uint8_t> out(4160, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    put16(0, book.signature);
    out[2] = book.major;
    out[3] = book.minor;
    put16(4, uint16_t(book.records.size()));
    put16(8, book.variableFields);
    for (const PbRecordSpec& r : book.records) {
        const size_t at = out.size();
        for (int i = 0; i < 4; ++i) out[160 + 4 * r.index + i] = uint8_t(at >> (8 * i));
        out.resize(at + 87, 0);
        put16(at, r.firstWord);
        put16(at + 2, uint16_t(r.members.size()));
        out[at + 6] = r.kind;
        out[at + 7] = r.binaryFlag;
        for (size_t i = 0; i < r.name.size() && i < 31; ++i) out[at + 8 + i] = uint8_t(r.name[i]);
        for (size_t i = 0; i < r.fax.size() && i < 46; ++i) out[at + 40 + i] = uint8_t(r.fax[i]);
        if (r.kind == 2)
            for (uint16_t m : r.members) {
                out.push_back(uint8_t(m));
                out.push_back(uint8_t(m >> 8));
            }
    }
    return out;
}

} // namespace pbtest
