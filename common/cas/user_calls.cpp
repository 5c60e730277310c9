// The calls about users: reading, finding, writing, deleting and disabling, who is logged in.
#include "common/cas/call_encoding.h"
#include "common/cas/calls.h"

namespace cas {

using namespace encoding;

int16_t CasWriteUser(UserRecord& user, ManagerConnection& via) {
    Registers r;
    return callWithRecord(via, 0xAB, r, user);
}

// CX carries the mode in and a result out. cx is overwritten whatever the call returns, so check
// the return value before using it.
int16_t CasFindUser(uint16_t mode, UserRecord& user, uint16_t& cx, ManagerConnection& via) {
    Registers r;
    r.cx = mode;
    int16_t ax = callWithRecord(via, 0xAC, r, user);
    cx = r.cx;
    return ax;
}

int16_t CasReadUser(int16_t user, uint8_t direction, UserRecord& record, uint16_t& neighbour,
                    ManagerConnection& via) {
    Registers r;
    // The cast keeps the bit pattern, so a negative user such as -1 goes out as 0xFFFF.
    r.bx = uint16_t(user);
    r.cx = direction;
    int16_t ax = callWithRecord(via, 0xAD, r, record);
    neighbour = r.cx;
    return ax;
}

int16_t CasDeleteUser(uint16_t user, ManagerConnection& via) {
    return via.callForResult(0xAE, {.bx = user});
}

int16_t CasUserCommand(uint16_t user, ManagerConnection& via) {
    return via.callForResult(0xAF, {.bx = user});
}

// Uses call() because the answer comes back in BX and CX as well as AX. Both outputs are set even
// when AX reports an error.
int16_t CasLoginInfo(uint16_t& user, uint16_t& rights, ManagerConnection& via) {
    Registers r;
    via.call(0xB0, r);
    user = r.bx;
    rights = r.cx;
    return int16_t(r.ax);
}

} // namespace cas
