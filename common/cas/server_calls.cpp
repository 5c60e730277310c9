// The calls about the server: its data block and information, boards, settings, code lists,
// destinations and server-held files.
#include "common/cas/call_encoding.h"
#include "common/cas/calls.h"

namespace cas {

using namespace encoding;

// Wraps calls about the server in functions that load the entry registers, pass a fixed-size
// record or a path through the connection and return a signed 16-bit result. Values answered in CX
// or DX go to the caller's references whatever the result, so a caller has to check the result
// before using them. No state is kept here: the connection brings both the transport and the file
// naming.
int16_t CasGetExternalData(ExternalDataBlock& block, ManagerConnection& via) {
    Registers r;
    int16_t ax = callWithRecord(via, 0x0E, r, block);
    // The manager names its CAS directory as a host path; programs see it by their own names.
    std::string host = fieldText(block.casDirectory);
    // A failed call or an empty directory field is left as it came, so a path is translated only
    // when there is one.
    if (ax == 0 && !host.empty()) setField(block.casDirectory, via.naming().programName(host));
    return ax;
}

int16_t CasServerInfo(ServerInfoRecord& info, ManagerConnection& via) {
    // The same record is the buffer that goes out with the call, so the caller's leftovers are
    // cleared before it is sent.
    clearRecord(info);
    Registers r;
    return callWithRecord(via, 0xA5, r, info);
}

int16_t CasBoardStatus(uint16_t pairIndex, BoardStatusRecord (&records)[2], uint16_t& cx,
                       ManagerConnection& via) {
    // Both records travel as one flat buffer, 2 x 214 bytes; a changed field or padding that moves
    // this layout stops the build.
    static_assert(sizeof records == 428);
    Registers r;
    r.cx = pairIndex;
    via.call(0xA6, r, std::span<uint8_t>(reinterpret_cast<uint8_t*>(records), sizeof records));
    cx = r.cx;
    return int16_t(r.ax);
}

int16_t CasGetSetting(uint16_t selector, uint16_t& value, ManagerConnection& via) {
    Registers r;
    r.cx = selector;
    via.call(0xA7, r);
    value = r.dx;
    return int16_t(r.ax);
}

int16_t CasSetSetting(uint16_t selector, uint16_t value, ManagerConnection& via) {
    return via.callForResult(0xA8, {.cx = selector, .dx = value});
}

int16_t CasSetBoardMode(uint8_t board, uint8_t mode, ManagerConnection& via) {
    // The mode takes the high byte of CX and the board the low one: board 2 with mode 1 sends
    // 0102h.
    return via.callForResult(0xA9, {.bx = 1, .cx = pair(mode, board)});
}

int16_t CasCodeList(uint16_t write, CodeListRecord& record, ManagerConnection& via) {
    Registers r;
    r.bx = write;
    return callWithRecord(via, 0xAA, r, record);
}

int16_t CasCheckDestination(DestinationCheckRecord& record, ManagerConnection& via) {
    Registers r;
    return callWithRecord(via, 0xB1, r, record);
}

int16_t CasOpenServerFile(std::string_view path, int16_t& dosHandle, ManagerConnection& via) {
    Registers r;
    std::vector<uint8_t> buffer = pathBuffer(path);
    // Stays -1 when the answer brings no descriptor, which lets adopt tell a bare success from one
    // with a file.
    int fd = -1;
    via.call(0xB7, r, buffer, {}, &fd);
    return adopt(via, int16_t(r.ax), fd, dosHandle);
}

} // namespace cas
