// What the calls of the layer share to load registers and buffers and to take over what the
// manager hands back. Only the layer's own files include it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/cas/connection.h"
#include "common/cas/records.h"

namespace cas::encoding {

inline uint8_t lo(uint16_t w) {
    return uint8_t(w);
}
inline uint8_t hi(uint16_t w) {
    return uint8_t(w >> 8);
}
inline uint16_t pair(uint8_t high, uint8_t low) {
    return uint16_t(high << 8 | low);
}

template <typename R> int16_t callWithRecord(ManagerConnection& via, uint8_t al, Registers& regs, R& record) {
    via.call(al, regs, recordBytes(record));
    return int16_t(regs.ax);
}

inline std::vector<uint8_t> pathBuffer(std::string_view path) {
    std::vector<uint8_t> buffer(path.begin(), path.end());
    buffer.push_back(0);
    return buffer;
}

// A DOS error code as the layer returns it.
inline int16_t dosFailure(uint16_t dosError) {
    return int16_t(-int(dosError));
}

// Turns a descriptor handed back by the manager (07h, B7h) into a handle of the program.
int16_t adopt(ManagerConnection& via, int16_t ax, int fd, int16_t& handle);

} // namespace cas::encoding
