#pragma once
#include <cstddef>

namespace manager {

// All `size` bytes from or to `fd`, across interruptions and short transfers; false on an error or
// an early end.
bool readAll(int fd, void* to, size_t size);
bool writeAll(int fd, const void* from, size_t size);

} // namespace manager
