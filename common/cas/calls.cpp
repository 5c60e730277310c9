#include "common/cas/calls.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "host/dos/dos.h"

namespace cas {

uint8_t cas_multiplex = kDefaultMultiplex;

namespace {

Int2fFunction g_int2f = nullptr;

uint8_t lo(uint16_t w) {
    return uint8_t(w);
}
uint8_t hi(uint16_t w) {
    return uint8_t(w >> 8);
}
uint16_t pair(uint8_t high, uint8_t low) {
    return uint16_t(high << 8 | low);
}

template <typename R> int16_t callWithRecord(uint8_t al, Registers& regs, R& record) {
    callCas(al, regs, recordBytes(record));
    return int16_t(regs.ax);
}

std::vector<uint8_t> pathBuffer(std::string_view path) {
    std::vector<uint8_t> buffer(path.begin(), path.end());
    buffer.push_back(0);
    return buffer;
}

// DOS handles opened for one submission, closed when it is done (the manager has its own copies).
class OpenFiles {
public:
    ~OpenFiles() {
        for (dos::Handle h : handles_) dos::close(h);
    }
    dos::Error open(std::string_view path) {
        dos::Handle h = -1;
        dos::Error err = dos::open(path, dos::kRead | dos::kDenyWrite, h);
        if (err != dos::kOk) return err;
        handles_.push_back(h);
        int fd = dos::hostDescriptor(h);
        if (fd < 0) return dos::kInvalidHandle;
        descriptors_.push_back(fd);
        return dos::kOk;
    }
    dos::Handle last() const { return handles_.back(); }
    const std::vector<int>& descriptors() const { return descriptors_; }

private:
    std::vector<dos::Handle> handles_;
    std::vector<int> descriptors_;
};

int16_t dosFailure(dos::Error err) {
    return int16_t(-int(err));
}

// Reads exactly `count` bytes at `offset`; a short file is invalid data.
dos::Error readAt(dos::Handle h, uint32_t offset, void* out, size_t count) {
    uint32_t position = 0;
    dos::Error err = dos::seek(h, offset, dos::kSeekSet, position);
    if (err != dos::kOk) return err;
    size_t got = 0;
    err = dos::read(h, out, count, got);
    if (err != dos::kOk) return err;
    return got == count ? dos::kOk : dos::kInvalidData;
}

// Opens the control file and, when `withDocuments`, every local document its records name.
dos::Error openSubmission(std::string_view controlPath, bool withDocuments, OpenFiles& files) {
    dos::Error err = files.open(controlPath);
    if (err != dos::kOk || !withDocuments) return err;
    const dos::Handle control = files.last();
    ControlFileHeader header;
    err = readAt(control, 0, &header, sizeof header);
    if (err != dos::kOk) return err;
    for (unsigned i = 0; i < header.fileCount.get(); ++i) {
        FileTransferRecord record;
        err = readAt(control, header.firstFileOffset.get() + i * uint32_t(sizeof record), &record,
                     sizeof record);
        if (err != dos::kOk) return err;
        std::string path = fieldText(record.path);
        if (path.empty() || path[0] == '*') continue;
        err = files.open(path);
        if (err != dos::kOk) return err;
    }
    // The manager reads from the start of each file it is given.
    uint32_t position = 0;
    return dos::seek(control, 0, dos::kSeekSet, position);
}

int16_t submit(uint8_t al, Registers& regs, std::string_view controlPath, bool withDocuments) {
    OpenFiles files;
    dos::Error err = openSubmission(controlPath, withDocuments, files);
    if (err != dos::kOk) return dosFailure(err);
    std::string host;
    dos::hostPath(controlPath, host);
    std::vector<uint8_t> buffer = pathBuffer(host);
    callCas(al, regs, buffer, files.descriptors());
    return int16_t(regs.ax);
}

// Turns a descriptor handed back by the manager into a DOS handle.
int16_t adopt(int16_t ax, int fd, int16_t& dosHandle) {
    dosHandle = -1;
    if (ax != 0) {
        if (fd >= 0) ::close(fd);
        return ax;
    }
    if (fd < 0) return dosFailure(dos::kInvalidHandle);
    dos::Handle h = -1;
    dos::Error err = dos::adoptDescriptor(fd, h);
    if (err != dos::kOk) {
        ::close(fd);
        return dosFailure(err);
    }
    dosHandle = h;
    return 0;
}

} // namespace

void setInt2fFunction(Int2fFunction function) {
    g_int2f = function;
}

void callCas(uint8_t al, Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
             int* receivedDescriptor) {
    regs.ax = pair(cas_multiplex, al);
    if (receivedDescriptor) *receivedDescriptor = -1;
    if (g_int2f)
        g_int2f(regs, buffer, descriptors, receivedDescriptor);
    else
        int2f(regs, buffer, descriptors, receivedDescriptor);
}

int16_t callForResult(uint8_t al, Registers regs, std::span<uint8_t> buffer) {
    callCas(al, regs, buffer);
    return int16_t(regs.ax);
}

bool CasInstallCheck(uint16_t& answer) {
    Registers r;
    r.bx = kIdentWord1;
    r.cx = kIdentWord2;
    r.dx = answer;
    callCas(0x00, r);
    answer = r.ax;
    const uint8_t major = lo(r.bx), minor = hi(r.bx);
    const bool versionOk = major > kVersionMajor || (major == kVersionMajor && minor >= kVersionMinor);
    return versionOk && (r.ax == kStartupAck || r.ax == kWorkstationAck);
}

int16_t CasSubmitTask(std::string_view controlPath, int16_t& eventHandle) {
    Registers r;
    eventHandle = submit(0x01, r, controlPath, true);
    return eventHandle;
}

int16_t CasOpenFile(int16_t event, uint16_t fileNumber, int16_t& dosHandle) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = fileNumber;
    r.dx = 0x00FF;
    int fd = -1;
    callCas(0x07, r, {}, {}, &fd);
    return adopt(int16_t(r.ax), fd, dosHandle);
}

int16_t CasGetEventDate(int16_t event, uint8_t queue, DateRecord& date) {
    Registers r;
    r.bx = uint16_t(event);
    r.dx = queue;
    callCas(0x0A, r);
    if (r.ax == 0) {
        date.year = r.cx;
        date.month = hi(r.dx);
        date.day = lo(r.dx);
    }
    return int16_t(r.ax);
}

int16_t CasSetTaskDate(int16_t event, const DateRecord& date) {
    return callForResult(0x0B, {.bx = uint16_t(event), .cx = date.year, .dx = pair(date.month, date.day)});
}

int16_t CasGetEventTime(int16_t event, uint8_t queue, TimeRecord& time) {
    Registers r;
    r.bx = uint16_t(event);
    r.dx = queue;
    callCas(0x0C, r);
    if (r.ax == 0) {
        time.hour = hi(r.cx);
        time.minute = lo(r.cx);
        time.second = hi(r.dx);
    }
    return int16_t(r.ax);
}

int16_t CasSetTaskTime(int16_t event, const TimeRecord& time) {
    return callForResult(
        0x0D, {.bx = uint16_t(event), .cx = pair(time.hour, time.minute), .dx = pair(time.second, 0)});
}

int16_t CasGetExternalData(ExternalDataBlock& block) {
    Registers r;
    int16_t ax = callWithRecord(0x0E, r, block);
    // The manager names its CAS directory as a host path; programs see it through their drives.
    std::string host = fieldText(block.casDirectory);
    if (ax == 0 && !host.empty()) setField(block.casDirectory, dos::dosPathOf(host));
    return ax;
}

int16_t CasQueueStatus(uint8_t queue) {
    return callForResult(0x11, {.dx = queue});
}

int16_t CasFindEvent(int16_t& event, uint8_t queue, uint8_t direction, ControlFileHeader& header,
                     uint8_t& flags) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = pair(direction, queue);
    int16_t ax = callWithRecord(0xA0, r, header);
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return ax;
}

int16_t CasStepEvent(uint8_t queue, ControlFileHeader& header, int16_t& event, uint8_t& flags) {
    Registers r;
    r.cx = queue;
    int16_t ax = callWithRecord(0xA1, r, header);
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return ax;
}

int16_t CasReadEvent(int16_t& event, ControlFileHeader& header, uint8_t& flags) {
    Registers r;
    r.bx = uint16_t(event);
    ControlFileHeader copy = header;
    callCas(0xA2, r, recordBytes(copy));
    if (r.ax != 0) {
        event = -1;
        return int16_t(r.ax);
    }
    header = copy;
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return 0;
}

int16_t CasSubmitFromEvent(int16_t event, std::string_view controlPath) {
    Registers r;
    r.bx = uint16_t(event);
    return submit(0xA3, r, controlPath, false);
}

int16_t CasEventFileCommand(int16_t event, uint8_t command) {
    return callForResult(0xA4, {.bx = uint16_t(event), .cx = command});
}

int16_t CasServerInfo(ServerInfoRecord& info) {
    Registers r;
    return callWithRecord(0xA5, r, info);
}

int16_t CasBoardStatus(uint16_t pairIndex, BoardStatusRecord (&records)[2], uint16_t& cx) {
    static_assert(sizeof records == 428);
    Registers r;
    r.cx = pairIndex;
    callCas(0xA6, r, std::span<uint8_t>(reinterpret_cast<uint8_t*>(records), sizeof records));
    cx = r.cx;
    return int16_t(r.ax);
}

int16_t CasGetSetting(uint16_t selector, uint16_t& value) {
    Registers r;
    r.cx = selector;
    callCas(0xA7, r);
    value = r.dx;
    return int16_t(r.ax);
}

int16_t CasSetSetting(uint16_t selector, uint16_t value) {
    return callForResult(0xA8, {.cx = selector, .dx = value});
}

int16_t CasSetBoardMode(uint8_t board, uint8_t mode) {
    return callForResult(0xA9, {.bx = 1, .cx = pair(mode, board)});
}

int16_t CasCodeList(uint16_t write, CodeListRecord& record) {
    Registers r;
    r.bx = write;
    return callWithRecord(0xAA, r, record);
}

int16_t CasWriteUser(UserRecord& user) {
    Registers r;
    return callWithRecord(0xAB, r, user);
}

int16_t CasFindUser(uint16_t mode, UserRecord& user, uint16_t& cx) {
    Registers r;
    r.cx = mode;
    int16_t ax = callWithRecord(0xAC, r, user);
    cx = r.cx;
    return ax;
}

int16_t CasReadUser(int16_t user, uint8_t direction, UserRecord& record, uint16_t& neighbour) {
    Registers r;
    r.bx = uint16_t(user);
    r.cx = direction;
    int16_t ax = callWithRecord(0xAD, r, record);
    neighbour = r.cx;
    return ax;
}

int16_t CasDeleteUser(uint16_t user) {
    return callForResult(0xAE, {.bx = user});
}

int16_t CasUserCommand(uint16_t user) {
    return callForResult(0xAF, {.bx = user});
}

int16_t CasLoginInfo(uint16_t& user, uint16_t& rights) {
    Registers r;
    callCas(0xB0, r);
    user = r.bx;
    rights = r.cx;
    return int16_t(r.ax);
}

int16_t CasCheckDestination(DestinationCheckRecord& record) {
    Registers r;
    return callWithRecord(0xB1, r, record);
}

int16_t CasEventControl(int16_t event, uint8_t mode) {
    return callForResult(0xB2, {.bx = uint16_t(event), .cx = mode});
}

int16_t CasRescheduleEvent(int16_t event, uint16_t dosTime, uint16_t dosDate) {
    return callForResult(0xB6, {.bx = uint16_t(event), .cx = dosTime, .dx = dosDate});
}

int16_t CasOpenServerFile(std::string_view path, int16_t& dosHandle) {
    Registers r;
    std::vector<uint8_t> buffer = pathBuffer(path);
    int fd = -1;
    callCas(0xB7, r, buffer, {}, &fd);
    return adopt(int16_t(r.ax), fd, dosHandle);
}

int16_t CasEventQuery(int16_t event, int16_t& cx) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = uint16_t(cx);
    callCas(0xB8, r);
    cx = int16_t(r.cx);
    return int16_t(r.ax);
}

} // namespace cas
