/*
 * Reading and writing share one loop that takes the system call as a parameter, so both treat
 * interruptions, short transfers and failures alike.
 */
#include "manager/core/whole_io.h"

#include <cerrno>
#include <cstdint>
#include <type_traits>
#include <unistd.h>

namespace manager {

namespace {

template <class Byte> bool whole(ssize_t (*io)(int, Byte*, size_t), int fd, Byte* at, size_t size) {
    auto* p = static_cast<std::conditional_t<std::is_const_v<Byte>, const uint8_t, uint8_t>*>(at);
    while (size > 0) {
        const ssize_t n = io(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A read returns 0 at end of file; the bytes moved before it are not put back.
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool readAll(int fd, void* to, size_t size) {
    return whole(::read, fd, to, size);
}
bool writeAll(int fd, const void* from, size_t size) {
    return whole(::write, fd, from, size);
}

} // namespace manager
