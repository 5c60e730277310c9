// INT 2Fh to the resident fax manager: one request over a Unix stream socket
// $DOSHOST_CAS_DIR/cas-<multiplex>.sock carrying the registers, the DS:DX buffer and, for the
// file functions, descriptors. The client end is `int2f`; the manager listens with `Server`.
// Both ends share one wire format defined in transport.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace cas {

struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint8_t ah() const { return ax >> 8; }
    uint8_t al() const { return ax & 0xFF; }
};

// The socket folder: DOSHOST_CAS_DIR, else $XDG_RUNTIME_DIR/doshost, else /tmp/doshost-<uid>.
std::string socketDirectory();
std::string socketPath(uint8_t multiplex);

// Issues INT 2Fh with AH = regs.ah() (the multiplex number) and AL = the function.
// `buffer` is the DS:DX area: sent as it is and overwritten with the manager's copy on return.
// `sendDescriptors` travel with the request (a submission's control file and documents);
// a descriptor the manager hands back is stored in `*receivedDescriptor` (-1 when none).
// With no manager listening for that multiplex number the registers come back unchanged.
// One connection per multiplex number is kept for the life of the process (sessions and queue
// cursors belong to it).
void int2f(Registers& regs, std::span<uint8_t> buffer, std::span<const int> sendDescriptors = {},
           int* receivedDescriptor = nullptr);

// Drops the process's connections (the manager then closes their sessions).
void disconnectAll();

// The manager's end.
struct Request {
    Registers regs;
    std::vector<uint8_t> buffer;
    std::vector<int> descriptors;  // owned by the handler once received
    uint32_t peerUid = 0;
    int32_t peerPid = 0;
    std::string claimedUser;       // DOSHOST_CAS_USER of the client, honoured only in test mode
};
struct Reply {
    Registers regs;
    std::vector<uint8_t> buffer;   // sent back in place of the request buffer
    int descriptor = -1;           // passed to the client, closed by the server after sending
};

}  // namespace cas
