// Submissions (01h, A3h): the control file and its local documents handed over as descriptors.
#include "common/cas/call_encoding.h"
#include "common/cas/calls.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "common/cas/control_file.h"
#include "host/dos/dos.h"

namespace cas {

using namespace encoding;

namespace {

// Reads up to `count` bytes from the start of `fd` into `out`, which keeps what there was.
int16_t readStart(int fd, size_t count, std::vector<uint8_t>& out) {
    out.resize(count);
    size_t done = 0;
    while (done < count) {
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
    const int control = files.last();
    std::vector<uint8_t> bytes;
    ControlFile file;
    int16_t rc = readStart(control, sizeof(ControlFileHeader), bytes);
    if (rc == 0 && readControlFile(bytes, file) != ControlFileFault::ShortHeader)
        rc = readStart(control, controlFileLength(file.header), bytes);
    if (rc != 0) {
        via.setUnopenedFile(std::string(controlPath));
        return rc;
    }
    if (readControlFile(bytes, file) != ControlFileFault::None) return 0;
    for (const FileTransferRecord& record : file.records) {
        std::string path = fieldText(record.path);
        if (path.empty() || path[0] == '*') continue;
        if ((rc = files.open(path))) return rc;
    }
    return 0;
}

int16_t submit(ManagerConnection& via, uint8_t al, Registers& regs, std::string_view controlPath,
               bool withDocuments) {
    HandedFiles files(via);
    if (int16_t rc = openSubmission(controlPath, withDocuments, files, via)) return rc;
    std::vector<uint8_t> buffer = pathBuffer(via.naming().hostName(controlPath));
    via.call(al, regs, buffer, files.descriptors());
    return int16_t(regs.ax);
}

} // namespace

int16_t CasSubmitTask(std::string_view controlPath, int16_t& eventHandle, ManagerConnection& via) {
    Registers r;
    eventHandle = submit(via, 0x01, r, controlPath, true);
    return eventHandle;
}

int16_t CasSubmitFromEvent(int16_t event, std::string_view controlPath, ManagerConnection& via) {
    Registers r;
    r.bx = uint16_t(event);
    return submit(via, 0xA3, r, controlPath, false);
}

} // namespace cas
