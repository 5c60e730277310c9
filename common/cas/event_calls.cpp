// The calls about events and queues: their files, dates and times, browsing and changes.
#include "common/cas/call_encoding.h"
#include "common/cas/calls.h"

namespace cas {

using namespace encoding;

int16_t CasOpenFile(int16_t event, uint16_t fileNumber, int16_t& dosHandle, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = fileNumber;
    r.dx = 0x00FF;
    // A call that brings no descriptor back leaves -1 here for adopt.
    int fd = -1;
    via.call(0x07, r, {}, {}, &fd);
    return adopt(via, int16_t(r.ax), fd, dosHandle);
}

namespace {

// 0Ah and 0Ch: BX = event, DL = queue; the answer in CX and DX counts only when AX is 0.
bool askEventClock(ManagerConnection& via, uint8_t al, int16_t event, uint8_t queue, Registers& r) {
    // The caller's r doubles as the reply, so CX, DX and AX are still there to unpack afterwards.
    r.bx = uint16_t(event);
    r.dx = queue;
    via.call(al, r);
    return r.ax == 0;
}

} // namespace

int16_t CasGetEventDate(int16_t event, uint8_t queue, DateRecord& date, ManagerConnection& via) {
    Registers r;
    // On failure the date keeps what the caller had in it. On success a DX of 0C19h unpacks to
    // month 12, day 25.
    if (askEventClock(via, 0x0A, event, queue, r)) {
        date.year = r.cx;
        date.month = hi(r.dx);
        date.day = lo(r.dx);
    }
    return int16_t(r.ax);
}

int16_t CasSetTaskDate(int16_t event, const DateRecord& date, ManagerConnection& via) {
    // Packs the date the way CasGetEventDate unpacks it: the year in CX, the month above the day
    // in DX.
    return via.callForResult(0x0B,
                             {.bx = uint16_t(event), .cx = date.year, .dx = pair(date.month, date.day)});
}

int16_t CasGetEventTime(int16_t event, uint8_t queue, TimeRecord& time, ManagerConnection& via) {
    Registers r;
    // As with the date, a failed call leaves the record alone. DL of the answer is not read.
    if (askEventClock(via, 0x0C, event, queue, r)) {
        time.hour = hi(r.cx);
        time.minute = lo(r.cx);
        time.second = hi(r.dx);
    }
    return int16_t(r.ax);
}

int16_t CasSetTaskTime(int16_t event, const TimeRecord& time, ManagerConnection& via) {
    // 14:30:05 travels as CX = 0E1Eh and DX = 0500h; the low byte of DX is sent as 0.
    return via.callForResult(
        0x0D, {.bx = uint16_t(event), .cx = pair(time.hour, time.minute), .dx = pair(time.second, 0)});
}

int16_t CasQueueStatus(uint8_t queue, ManagerConnection& via) {
    return via.callForResult(0x11, {.dx = queue});
}

int16_t CasFindEvent(int16_t& event, uint8_t queue, uint8_t direction, ControlFileHeader& header,
                     uint8_t& flags, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = pair(direction, queue);
    // The event and flags are taken from the registers whatever the result, so the caller must
    // look at the return value before using them.
    int16_t ax = callWithRecord(via, 0xA0, r, header);
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return ax;
}

int16_t CasStepEvent(uint8_t queue, ControlFileHeader& header, int16_t& event, uint8_t& flags,
                     ManagerConnection& via) {
    // The event is output only: unlike CasFindEvent, no starting event is put in BX, just the
    // queue in CX.
    Registers r;
    r.cx = queue;
    int16_t ax = callWithRecord(via, 0xA1, r, header);
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return ax;
}

int16_t CasReadEvent(int16_t& event, ControlFileHeader& header, uint8_t& flags, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    // The call works on a copy so that a failure leaves the caller's header as it was.
    ControlFileHeader copy = header;
    via.call(0xA2, r, recordBytes(copy));
    if (r.ax != 0) {
        // A failed read replaces the event number with -1 and leaves the flags unchanged;
        // CasFindEvent instead stores what BX and CX hold.
        event = -1;
        return int16_t(r.ax);
    }
    header = copy;
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return 0;
}

int16_t CasEventFileCommand(int16_t event, uint8_t command, ManagerConnection& via) {
    return via.callForResult(0xA4, {.bx = uint16_t(event), .cx = command});
}

int16_t CasEventControl(int16_t event, uint8_t mode, ManagerConnection& via) {
    return via.callForResult(0xB2, {.bx = uint16_t(event), .cx = mode});
}

int16_t CasRescheduleEvent(int16_t event, uint16_t dosTime, uint16_t dosDate, ManagerConnection& via) {
    // Both words go through just as the caller packed them, not in the byte pairs that
    // CasSetTaskTime and CasSetTaskDate build.
    return via.callForResult(0xB6, {.bx = uint16_t(event), .cx = dosTime, .dx = dosDate});
}

int16_t CasEventQuery(int16_t event, int16_t& cx, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    // CX carries a value both ways, and the answer is stored even when AX reports an error.
    r.cx = uint16_t(cx);
    via.call(0xB8, r);
    cx = int16_t(r.cx);
    return int16_t(r.ax);
}

} // namespace cas
