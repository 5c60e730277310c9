/*
 * Turns each of the manager's own functions into one typed call: arguments go into registers and a
 * record buffer, and the reply is unpacked into the output parameters. Calls that carry documents
 * go through callWithFiles, which opens them before the manager is asked. The result is AX read as
 * a signed number, or the error of a document that would not open. Several outputs are filled in
 * before the result is known, so callers should test it first.
 */
#include "common/cas/manager_calls.h"

#include <algorithm>
#include <cstring>

#include "common/cas/call_encoding.h"
#include "host/dos/dos.h"

namespace cas {

namespace {

// A name field of `width` bytes at the start of a zeroed buffer of `size` bytes.
std::vector<uint8_t> nameBuffer(std::string_view name, size_t width, size_t size) {
    // At most width - 1 bytes are copied, so the zero fill always ends the name: a 48-byte field
    // holds 47 characters. The size must be at least the width.
    std::vector<uint8_t> buffer(size, 0);
    std::memcpy(buffer.data(), name.data(), std::min(name.size(), width - 1));
    return buffer;
}

// The file's own name, whether the path is a host or a DOS one.
std::string lastComponent(const std::string& path) {
    // With no separator, npos + 1 wraps to 0 and the whole path is returned. Both "C:\FAX\A.PCX"
    // and "C:A.PCX" give "A.PCX".
    return path.substr(path.find_last_of("/\\:") + 1);
}

// Hands `files` over with function `al`: every one opened first, or none sent at all.
int16_t callWithFiles(ManagerConnection& via, uint8_t al, Registers& regs, std::span<uint8_t> buffer,
                      std::span<const std::string> files) {
    // Must outlive the call below, which uses its descriptors. They are opened in the order of the
    // files, which the manager relies on to match them with names.
    HandedFiles handed(via);
    for (const std::string& name : files)
        if (int16_t rc = handed.open(name)) return rc;
    via.call(al, regs, buffer, handed.descriptors());
    return int16_t(regs.ax);
}

} // namespace

int16_t CasManagerStatus(std::string& lines, ManagerConnection& via) {
    std::vector<uint8_t> buffer(kStatusBufferSize, 0);
    Registers r;
    via.call(kFnStatus, r, buffer);
    const char* text = reinterpret_cast<const char*>(buffer.data());
    // The length is bounded by the buffer, so a reply that fills all 512 bytes without a NUL is
    // still taken whole.
    lines.assign(text, strnlen(text, buffer.size()));
    return int16_t(r.ax);
}

int16_t CasSwitchManager(bool on, ManagerConnection& via) {
    return via.callForResult(kFnSwitch, {.bx = uint16_t(on ? 1 : 0)});
}

int16_t CasReadAnyUser(uint16_t number, UserRecord& user, uint16_t& next, uint16_t& flags,
                       ManagerConnection& via) {
    Registers r;
    r.bx = number;
    via.call(kFnReadAnyUser, r, recordBytes(user));
    // A next number of 0 ends the list, but as a request 0 means the first user, so a loop that
    // passes it back would start over.
    next = r.cx;
    flags = r.dx;
    return int16_t(r.ax);
}

int16_t CasEnableUser(uint16_t user, ManagerConnection& via) {
    return via.callForResult(kFnEnableUser, {.bx = user});
}

int16_t CasClearPhonebook(ManagerConnection& via) {
    // Here a positive result is the number of entries removed, not an error.
    return via.callForResult(kFnClearPhonebook, {});
}

int16_t CasStopManager(ManagerConnection& via) {
    return via.callForResult(kFnStop, {});
}

int16_t CasAdvanceClock(uint32_t seconds, ManagerConnection& via) {
    // 90000 seconds is 15F90h, sent as CX = 1 and DX = 5F90h.
    return via.callForResult(kFnAdvanceClock, {.cx = uint16_t(seconds >> 16), .dx = uint16_t(seconds)});
}

int16_t CasAddStation(StationRecord station, std::span<const std::string> pollDocuments,
                      ManagerConnection& via) {
    // More than a station holds are refused before anything is opened.
    if (pollDocuments.size() > kMaxPollDocuments) return encoding::dosFailure(dos::kTooManyOpenFiles);
    // The station was passed by value, so setting its count does not touch the caller's record.
    // The limit of 64 above keeps the count within one byte.
    station.fileCount = uint8_t(pollDocuments.size());
    // Two documents make 128 + 2 * 80 = 288 bytes, with the second name at 208.
    std::vector<uint8_t> buffer(sizeof station + station.fileCount * kStationFileName, 0);
    std::memcpy(buffer.data(), &station, sizeof station);
    for (size_t i = 0; i < station.fileCount; ++i) {
        // Only the last path component is sent as the name; the full path is used for opening.
        const std::string name = lastComponent(pollDocuments[i]);
        std::memcpy(buffer.data() + sizeof station + i * kStationFileName, name.data(),
                    std::min(name.size(), kStationFileName - 1));
    }
    Registers r;
    return callWithFiles(via, kFnNetworkAdd, r, buffer, pollDocuments);
}

int16_t CasReadStation(uint16_t index, StationRecord& station, std::vector<std::string>& pollNames,
                       uint16_t& next, ManagerConnection& via) {
    // Sized for the most a station can hold, 128 + 64 * 80 = 5248 bytes, since the count is not
    // known beforehand.
    std::vector<uint8_t> buffer(sizeof station + kMaxPollDocuments * kStationFileName, 0);
    Registers r;
    r.bx = index;
    via.call(kFnNetworkRead, r, buffer);
    next = r.cx;
    // The record is overwritten even on failure, whereas the names are then left empty.
    loadRecord(buffer, station);
    pollNames.clear();
    if (int16_t(r.ax) != 0) return int16_t(r.ax);
    // The count comes from the reply and could be up to 255, so the loop also stops at the 64
    // names the buffer has room for.
    for (size_t i = 0; i < station.fileCount && i < kMaxPollDocuments; ++i) {
        const char* name =
            reinterpret_cast<const char*>(buffer.data() + sizeof station + i * kStationFileName);
        pollNames.emplace_back(name, strnlen(name, kStationFileName));
    }
    return 0;
}

int16_t CasRemoveStation(std::string_view number, ManagerConnection& via) {
    // This works because the number is the first field of StationRecord; the rest is sent as
    // zeros.
    std::vector<uint8_t> buffer = nameBuffer(number, sizeof(StationRecord::number), sizeof(StationRecord));
    return via.callForResult(kFnNetworkRemove, {}, buffer);
}

int16_t CasBoardInfo(uint16_t board, BoardInfoRecord& info, ManagerConnection& via) {
    return via.callForResult(kFnBoardInfo, {.cx = board}, recordBytes(info));
}

int16_t CasIncomingCall(const IncomingRecord& call, std::string_view document, uint16_t& board,
                        ManagerConnection& via) {
    // The caller's record is const, while the call takes a writable buffer.
    IncomingRecord copy = call;
    Registers r;
    const std::string files[] = {std::string(document)};
    int16_t ax = callWithFiles(via, kFnIncomingCall, r, recordBytes(copy), files);
    board = r.bx;
    return ax;
}

int16_t CasReadServerFile(uint16_t index, ServerFileRecord& file, uint16_t& next, ManagerConnection& via) {
    // Cleared first, so the record holds nothing from an earlier file in a listing loop.
    clearRecord(file);
    Registers r;
    r.cx = index;
    via.call(kFnServerFiles, r, recordBytes(file));
    next = r.cx;
    return int16_t(r.ax);
}

int16_t CasAddServerFile(std::string_view file, std::string_view name, ManagerConnection& via) {
    // The name held on the server is given separately and need not resemble the path of the file;
    // 79 bytes of it fit.
    std::vector<uint8_t> buffer = nameBuffer(name, sizeof(ServerFileRecord::name), sizeof(ServerFileRecord));
    Registers r;
    r.bx = 1;
    const std::string files[] = {std::string(file)};
    return callWithFiles(via, kFnServerFiles, r, buffer, files);
}

int16_t CasRemoveServerFile(std::string_view name, ManagerConnection& via) {
    std::vector<uint8_t> buffer = nameBuffer(name, sizeof(ServerFileRecord::name), sizeof(ServerFileRecord));
    // BX = 2 selects removal. Only the name is sent, so no file is opened.
    return via.callForResult(kFnServerFiles, {.bx = 2}, buffer);
}

namespace {

// EDh and EEh: BX = event, CX = file number; the file made comes back as a descriptor.
int16_t openExported(uint8_t al, int16_t event, uint16_t fileNumber, int16_t& dosHandle, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    r.cx = fileNumber;
    int fd = -1;
    via.call(al, r, {}, {}, &fd);
    // The descriptor becomes a DOS handle through the same adopt step as in CasOpenFile, so both
    // exports hand their file over alike.
    return encoding::adopt(via, int16_t(r.ax), fd, dosHandle);
}

} // namespace

int16_t CasOpenFileAsPdf(int16_t event, uint16_t fileNumber, int16_t& dosHandle, ManagerConnection& via) {
    return openExported(kFnOpenFileAsPdf, event, fileNumber, dosHandle, via);
}

int16_t CasOpenFileAsTiff(int16_t event, uint16_t fileNumber, int16_t& dosHandle, ManagerConnection& via) {
    return openExported(kFnOpenFileAsTiff, event, fileNumber, dosHandle, via);
}

} // namespace cas
