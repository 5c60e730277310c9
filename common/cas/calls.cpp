/*
 * Translates typed arguments into register values and a DS:DX buffer, sends them through a
 * ManagerConnection and unpacks the registers that come back. Calls answered by AX alone go
 * through callForResult; those with more outputs keep a Registers of their own and read it after
 * the call. callWithRecord uses the caller's record itself as the buffer, so the manager's copy
 * lands in place. Submissions first open files through a HandedFiles, which must outlive the call
 * because its destructor gives the descriptors back. Descriptors coming the other way pass through
 * adopt, which settles who closes them.
 */
#include "common/cas/calls.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "common/cas/control_file.h"
#include "host/dos/dos.h"

namespace cas {

uint8_t cas_multiplex = kDefaultMultiplex;

namespace {

uint8_t lo(uint16_t w) {
    return uint8_t(w);
}
uint8_t hi(uint16_t w) {
    return uint8_t(w >> 8);
}
// Month 12 and day 31 give 0C1Fh, which hi() and lo() split back into 12 and 31.
uint16_t pair(uint8_t high, uint8_t low) {
    return uint16_t(high << 8 | low);
}

// The record is request and answer at once, and AX is not checked before it is overwritten. Other
// outputs stay in `regs` for the caller to read.
template <typename R> int16_t callWithRecord(ManagerConnection& via, uint8_t al, Registers& regs, R& record) {
    via.call(al, regs, recordBytes(record));
    return int16_t(regs.ax);
}

std::vector<uint8_t> pathBuffer(std::string_view path) {
    std::vector<uint8_t> buffer(path.begin(), path.end());
    // A string_view carries no terminating zero, so it is added here; an empty path still gives a
    // one-byte buffer.
    buffer.push_back(0);
    return buffer;
}

// Negated so that an error cannot be taken for a handle: DOS error 2 is returned as -2.
int16_t dosFailure(dos::Error err) {
    return int16_t(-int(err));
}

// Reads up to `count` bytes from the start of `fd` into `out`, which keeps what there was.
int16_t readStart(int fd, size_t count, std::vector<uint8_t>& out) {
    // Sized for the full request so that pread can write in place, then cut to what arrived; a
    // short file therefore returns 0 with fewer bytes.
    out.resize(count);
    size_t done = 0;
    while (done < count) {
        // The explicit offset resumes after a partial read and leaves the descriptor's file
        // position alone, since the same descriptor is later handed to the manager.
        ssize_t n = ::pread(fd, out.data() + done, count - done, off_t(done));
        if (n < 0) return dosFailure(dos::kReadFault);
        if (n == 0) break;
        done += size_t(n);
    }
    out.resize(done);
    return 0;
}

// Opens the control file and, when `withDocuments`, every local document its records name.
// A control file too short for its own layout goes alone: its fault is the manager's to name.
int16_t openSubmission(std::string_view controlPath, bool withDocuments, HandedFiles& files,
                       ManagerConnection& via) {
    if (int16_t rc = files.open(controlPath)) return rc;
    if (!withDocuments) return 0;
    // last() names the control file only until a document is opened, so it is taken before the
    // loop.
    const int control = files.last();
    std::vector<uint8_t> bytes;
    ControlFile file;
    // Read in two steps, because only the header tells how long the whole file should be. The
    // second read starts again at offset 0 and replaces the bytes. After ShortHeader there is no
    // usable length, so that read is skipped.
    int16_t rc = readStart(control, sizeof(ControlFileHeader), bytes);
    if (rc == 0 && readControlFile(bytes, file) != ControlFileFault::ShortHeader)
        rc = readStart(control, controlFileLength(file.header), bytes);
    // HandedFiles remembers only files that fail to open, so a failed read has to be recorded
    // here.
    if (rc != 0) {
        via.setUnopenedFile(std::string(controlPath));
        return rc;
    }
    if (readControlFile(bytes, file) != ControlFileFault::None) return 0;
    for (const FileTransferRecord& record : file.records) {
        std::string path = fieldText(record.path);
        if (path.empty() || path[0] == '*') continue;
        // Files opened before the failing one stay in `files`, whose destructor closes them when
        // submit returns.
        if ((rc = files.open(path))) return rc;
    }
    return 0;
}

// The caller loads whatever else the function needs into `regs` beforehand, such as the event in
// BX for A3h. A negative result is either a DOS code from opening the files, with no call made, or
// the manager's own AX.
int16_t submit(ManagerConnection& via, uint8_t al, Registers& regs, std::string_view controlPath,
               bool withDocuments) {
    via.setUnopenedFile({});
    // Lives until submit returns, so the descriptors stay open throughout the call and are given
    // back on the error path too.
    HandedFiles files(via);
    if (int16_t rc = openSubmission(controlPath, withDocuments, files, via)) return rc;
    std::vector<uint8_t> buffer = pathBuffer(via.naming().hostName(controlPath));
    via.call(al, regs, buffer, files.descriptors());
    // With no manager AX comes back as sent: under multiplex CBh a submission's CB01h reads as
    // -13567, which counts as a failure.
    return int16_t(regs.ax);
}

// Turns a descriptor handed back by the manager into a handle of the program.
int16_t adopt(ManagerConnection& via, int16_t ax, int fd, int16_t& handle) {
    handle = -1;
    if (ax != 0) {
        // Nobody else would close a descriptor that came with a failed call.
        if (fd >= 0) ::close(fd);
        return ax;
    }
    // Success without a descriptor becomes an error, so a result of 0 means that `handle` is
    // usable.
    if (fd < 0) return dosFailure(dos::kInvalidHandle);
    // A local takes the result, so `handle` keeps its -1 if the naming fails. The naming closes
    // the descriptor itself in that case.
    int16_t adopted = -1;
    if (int16_t rc = via.naming().adopt(fd, adopted)) return rc;
    handle = adopted;
    return 0;
}

} // namespace

bool InstallAnswer::acknowledged() const {
    // A higher major passes whatever its minor; the minor counts only when the majors are equal.
    const bool versionOk = major > kVersionMajor || (major == kVersionMajor && minor >= kVersionMinor);
    return versionOk && (word == kStartupAck || word == kWorkstationAck);
}

InstallAnswer CasAskInstalled(uint16_t request, ManagerConnection& via) {
    Registers r;
    r.bx = kIdentWord1;
    r.cx = kIdentWord2;
    r.dx = request;
    via.call(0x00, r);
    // BX goes out as an identification word and returns the version with the major in the low
    // byte: 0A03h gives major 3, minor 10.
    return {r.ax, lo(r.bx), hi(r.bx)};
}

bool CasInstallCheck(uint16_t& answer, ManagerConnection& via) {
    const InstallAnswer a = CasAskInstalled(answer, via);
    // Overwritten even when the check fails, so a caller that tries again must load the request
    // word anew.
    answer = a.word;
    return a.acknowledged();
}

bool CasManagerInstalled(ManagerConnection& via) {
    Registers r;
    via.call(0x00, r);
    // With no manager AL is still the 00h that was sent, so the test is false.
    return lo(r.ax) == 0xFF;
}

int16_t CasSubmitTask(std::string_view controlPath, int16_t& eventHandle, ManagerConnection& via) {
    Registers r;
    // Handle and result are the same number, so a failed submission leaves its negative code in
    // `eventHandle`.
    eventHandle = submit(via, 0x01, r, controlPath, true);
    return eventHandle;
}

int16_t CasOpenFile(int16_t event, uint16_t fileNumber, int16_t& dosHandle, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = fileNumber;
    r.dx = 0x00FF;
    int fd = -1;
    via.call(0x07, r, {}, {}, &fd);
    return adopt(via, int16_t(r.ax), fd, dosHandle);
}

int16_t CasGetEventDate(int16_t event, uint8_t queue, DateRecord& date, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    r.dx = queue;
    via.call(0x0A, r);
    if (r.ax == 0) {
        date.year = r.cx;
        date.month = hi(r.dx);
        date.day = lo(r.dx);
    }
    return int16_t(r.ax);
}

int16_t CasSetTaskDate(int16_t event, const DateRecord& date, ManagerConnection& via) {
    return via.callForResult(0x0B,
                             {.bx = uint16_t(event), .cx = date.year, .dx = pair(date.month, date.day)});
}

int16_t CasGetEventTime(int16_t event, uint8_t queue, TimeRecord& time, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    r.dx = queue;
    via.call(0x0C, r);
    if (r.ax == 0) {
        // CX 0E1Eh is 14:30 and DX 2D00h is 45 seconds; DL is not read, and CasSetTaskTime sends
        // it as 0.
        time.hour = hi(r.cx);
        time.minute = lo(r.cx);
        time.second = hi(r.dx);
    }
    return int16_t(r.ax);
}

int16_t CasSetTaskTime(int16_t event, const TimeRecord& time, ManagerConnection& via) {
    return via.callForResult(
        0x0D, {.bx = uint16_t(event), .cx = pair(time.hour, time.minute), .dx = pair(time.second, 0)});
}

int16_t CasGetExternalData(ExternalDataBlock& block, ManagerConnection& via) {
    Registers r;
    int16_t ax = callWithRecord(via, 0x0E, r, block);
    // The manager names its CAS directory as a host path; programs see it by their own names.
    std::string host = fieldText(block.casDirectory);
    // Translated only after a successful call that named a directory; otherwise the field is left
    // as it stands.
    if (ax == 0 && !host.empty()) setField(block.casDirectory, via.naming().programName(host));
    return ax;
}

int16_t CasQueueStatus(uint8_t queue, ManagerConnection& via) {
    return via.callForResult(0x11, {.dx = queue});
}

int16_t CasFindEvent(int16_t& event, uint8_t queue, uint8_t direction, ControlFileHeader& header,
                     uint8_t& flags, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    // CH holds the direction and CL the queue, so forward through the log is 0102h. On return CH
    // holds the flags instead.
    r.cx = pair(direction, queue);
    int16_t ax = callWithRecord(via, 0xA0, r, header);
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return ax;
}

int16_t CasStepEvent(uint8_t queue, ControlFileHeader& header, int16_t& event, uint8_t& flags,
                     ManagerConnection& via) {
    // Takes no starting event, unlike A0h: BX is read only after the call.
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
    // The buffer is overwritten even by a call that fails, so the manager works on a copy and the
    // caller's header is replaced only once AX is 0.
    ControlFileHeader copy = header;
    via.call(0xA2, r, recordBytes(copy));
    if (r.ax != 0) {
        // The only output an error changes; `flags` and `header` keep their old values.
        event = -1;
        return int16_t(r.ax);
    }
    header = copy;
    event = int16_t(r.bx);
    flags = hi(r.cx);
    return 0;
}

int16_t CasSubmitFromEvent(int16_t event, std::string_view controlPath, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    return submit(via, 0xA3, r, controlPath, false);
}

int16_t CasEventFileCommand(int16_t event, uint8_t command, ManagerConnection& via) {
    return via.callForResult(0xA4, {.bx = uint16_t(event), .cx = command});
}

int16_t CasServerInfo(ServerInfoRecord& info, ManagerConnection& via) {
    // The record is also what is sent, so without this its old contents would go out with the call
    // and could pass for an answer.
    clearRecord(info);
    Registers r;
    return callWithRecord(via, 0xA5, r, info);
}

int16_t CasBoardStatus(uint16_t pairIndex, BoardStatusRecord (&records)[2], uint16_t& cx,
                       ManagerConnection& via) {
    // Both records travel as one area of 2 x 214 bytes; a change to the record's layout that
    // alters its size stops the build here.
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
    // Stored even on an error, so check the result before using `value`.
    value = r.dx;
    return int16_t(r.ax);
}

int16_t CasSetSetting(uint16_t selector, uint16_t value, ManagerConnection& via) {
    return via.callForResult(0xA8, {.cx = selector, .dx = value});
}

int16_t CasSetBoardMode(uint8_t board, uint8_t mode, ManagerConnection& via) {
    // Mode goes in CH and board in CL: board 2 with mode 1 is 0102h.
    return via.callForResult(0xA9, {.bx = 1, .cx = pair(mode, board)});
}

int16_t CasCodeList(uint16_t write, CodeListRecord& record, ManagerConnection& via) {
    Registers r;
    r.bx = write;
    return callWithRecord(via, 0xAA, r, record);
}

int16_t CasWriteUser(UserRecord& user, ManagerConnection& via) {
    Registers r;
    return callWithRecord(via, 0xAB, r, user);
}

int16_t CasFindUser(uint16_t mode, UserRecord& user, uint16_t& cx, ManagerConnection& via) {
    Registers r;
    r.cx = mode;
    int16_t ax = callWithRecord(via, 0xAC, r, user);
    // CX carries the mode out and another value back, which is why input and output are separate
    // parameters.
    cx = r.cx;
    return ax;
}

int16_t CasReadUser(int16_t user, uint8_t direction, UserRecord& record, uint16_t& neighbour,
                    ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(user);
    r.cx = direction;
    int16_t ax = callWithRecord(via, 0xAD, r, record);
    // Meaningful only after a successful result: a call nobody answered leaves the direction that
    // was sent here.
    neighbour = r.cx;
    return ax;
}

int16_t CasDeleteUser(uint16_t user, ManagerConnection& via) {
    return via.callForResult(0xAE, {.bx = user});
}

int16_t CasUserCommand(uint16_t user, ManagerConnection& via) {
    return via.callForResult(0xAF, {.bx = user});
}

int16_t CasLoginInfo(uint16_t& user, uint16_t& rights, ManagerConnection& via) {
    Registers r;
    via.call(0xB0, r);
    user = r.bx;
    rights = r.cx;
    return int16_t(r.ax);
}

int16_t CasCheckDestination(DestinationCheckRecord& record, ManagerConnection& via) {
    Registers r;
    return callWithRecord(via, 0xB1, r, record);
}

int16_t CasEventControl(int16_t event, uint8_t mode, ManagerConnection& via) {
    return via.callForResult(0xB2, {.bx = uint16_t(event), .cx = mode});
}

int16_t CasRescheduleEvent(int16_t event, uint16_t dosTime, uint16_t dosDate, ManagerConnection& via) {
    // Time and date arrive already packed in DOS form, unlike 0Bh and 0Dh, which pack them from
    // records.
    return via.callForResult(0xB6, {.bx = uint16_t(event), .cx = dosTime, .dx = dosDate});
}

int16_t CasOpenServerFile(std::string_view path, int16_t& dosHandle, ManagerConnection& via) {
    Registers r;
    // The path is sent as given, without going through hostName.
    std::vector<uint8_t> buffer = pathBuffer(path);
    int fd = -1;
    via.call(0xB7, r, buffer, {}, &fd);
    return adopt(via, int16_t(r.ax), fd, dosHandle);
}

int16_t CasEventQuery(int16_t event, int16_t& cx, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    // The casts keep all 16 bits: -1 goes out as FFFFh, and FFFFh comes back as -1.
    r.cx = uint16_t(cx);
    via.call(0xB8, r);
    cx = int16_t(r.cx);
    return int16_t(r.ax);
}

} // namespace cas
