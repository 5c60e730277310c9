/*
 * Takes over a descriptor only from a call that succeeded: a failure closes any stray descriptor
 * and keeps its AX, and `handle` stays -1.
 */
#include "common/cas/call_encoding.h"

#include <unistd.h>

#include "host/dos/dos.h"

namespace cas::encoding {

int16_t adopt(ManagerConnection& via, int16_t ax, int fd, int16_t& handle) {
    handle = -1;
    if (ax != 0) {
        if (fd >= 0) ::close(fd);
        return ax;
    }
    if (fd < 0) return dosFailure(dos::kInvalidHandle);
    int16_t adopted = -1;
    if (int16_t rc = via.naming().adopt(fd, adopted)) return rc;
    handle = adopted;
    return 0;
}

} // namespace cas::encoding
