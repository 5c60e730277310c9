/*
 * Carries calls from a ManagerConnection, which writes the multiplex and function numbers into AX,
 * to a transport that uses either the process's INT 2Fh route or a socket of its own. Beside the
 * transport, a file naming converts between names, descriptors and handles, in DOS or host terms.
 * An opened descriptor belongs to the naming that opened it, so HandedFiles gives it back there
 * when its call ends. Calls sent ahead are matched to their answers by order alone, so they must
 * be received in the order sent.
 */
#include "common/cas/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/cas/call_encoding.h"
#include "common/cas/install_words.h"
#include "host/dos/dos.h"

namespace cas {

namespace {

using encoding::dosFailure;

// What an open of the host says, in DOS terms.
dos::Error openError(int error) {
    // The host reports a missing folder as ENOENT too, so that comes out as file not found; path
    // not found is left for a component that is no folder or a name that is too long.
    switch (error) {
    case ENOENT:
        return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
        return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
        return dos::kAccessDenied;
    default:
        return dos::kGeneralFailure;
    }
}

} // namespace

void Transport::send(const Registers& regs, std::span<const uint8_t> buffer) {
    // Nothing is sent yet. Registers and buffer are copied because the caller's buffer may be gone
    // by the time receive makes the call.
    ahead_.emplace_back(regs, std::vector<uint8_t>(buffer.begin(), buffer.end()));
}

void Transport::receive(Registers& regs, std::span<uint8_t> buffer) {
    // With nothing queued, `regs` and `buffer` stay as the caller left them.
    if (ahead_.empty()) return;
    auto [sent, request] = std::move(ahead_.front());
    ahead_.pop_front();
    regs = sent;
    call(regs, request, {}, nullptr);
    // The call has overwritten `request` with the answer. The smaller size limits the copy: 100
    // bytes sent and room for 60 gives 60.
    std::copy_n(request.begin(), std::min(request.size(), buffer.size()), buffer.begin());
}

void ProcessTransport::send(const Registers& regs, std::span<const uint8_t> buffer) {
    int2fSend(regs, buffer);
}

void ProcessTransport::receive(Registers& regs, std::span<uint8_t> buffer) {
    // AH selects the connection, so `regs` must arrive with the multiplex number in it, as
    // ManagerConnection::receive arranges.
    int2fReceive(regs.ah(), regs, buffer);
}

void ProcessTransport::call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
                            int* receivedDescriptor) {
    int2f(regs, buffer, descriptors, receivedDescriptor);
}

bool SocketTransport::open(const std::string& path, std::string_view claimedUser) {
    // Kept so that call() can open the socket again with the same path and user.
    path_ = path;
    claimedUser_ = claimedUser;
    if (!socketDirectoryTrusted(socketDirectory())) return false;
    return socket_.open(path, claimedUser);
}

void SocketTransport::call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
                           int* receivedDescriptor) {
    // Set before anything can fail, so the caller never sees an old descriptor number.
    if (receivedDescriptor) *receivedDescriptor = -1;
    const Registers in = regs;
    // The manager ends a connection after one call of a caller without an account.
    if (!socket_.isOpen() && !path_.empty()) socket_.open(path_, claimedUser_);
    if (!socket_.call(regs, buffer, descriptors, receivedDescriptor)) regs = in;
}

// ---- DOS file names -------------------------------------------------------------------------------

int16_t DosFileNaming::open(std::string_view name, int& descriptor) {
    dos::Handle h = -1;
    if (dos::Error err = dos::open(name, dos::kRead | dos::kDenyWrite, h)) return dosFailure(err);
    descriptor = dos::hostDescriptor(h);
    // A DOS handle without a host descriptor cannot be handed over. It is closed directly because
    // it is not yet in `handles_`, where close() would look for it.
    if (descriptor < 0) {
        dos::close(h);
        return dosFailure(dos::kInvalidHandle);
    }
    handles_[descriptor] = h;
    return 0;
}

void DosFileNaming::close(int descriptor) {
    // Closing goes through the DOS handle rather than the bare descriptor, so that DOS releases
    // the handle as well. A descriptor not opened here is ignored.
    auto h = handles_.find(descriptor);
    if (h == handles_.end()) return;
    dos::close(dos::Handle(h->second));
    handles_.erase(h);
}

std::string DosFileNaming::hostName(std::string_view name) {
    std::string host;
    dos::hostPath(name, host);
    return host;
}

std::string DosFileNaming::programName(std::string_view host) {
    return dos::dosPathOf(host);
}

int16_t DosFileNaming::adopt(int descriptor, int16_t& handle) {
    dos::Handle h = -1;
    if (dos::Error err = dos::adoptDescriptor(descriptor, h)) {
        ::close(descriptor);
        return dosFailure(err);
    }
    handle = int16_t(h);
    return 0;
}

// ---- Host file names ------------------------------------------------------------------------------

int16_t HostFileNaming::open(std::string_view name, int& descriptor) {
    std::string host;
    descriptor = -1;
    if (dos::hostPath(name, host) == dos::kOk) descriptor = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    // The name is tried through the drive map first and then literally as a host path. When both
    // fail, errno below is that of this second attempt.
    if (descriptor < 0) descriptor = ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return dosFailure(openError(errno));
    // A folder opens on the host, but is no file to hand over; DOS refuses it the same way.
    struct stat info;
    if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        // Reset so that the caller does not hold the number of a closed descriptor.
        descriptor = -1;
        return dosFailure(dos::kAccessDenied);
    }
    return 0;
}

void HostFileNaming::close(int descriptor) {
    ::close(descriptor);
}

std::string HostFileNaming::hostName(std::string_view name) {
    return std::string(name);
}

std::string HostFileNaming::programName(std::string_view host) {
    return std::string(host);
}

int16_t HostFileNaming::adopt(int descriptor, int16_t& handle) {
    // Handles are signed 16-bit: 32767 still fits, but 32768 would turn into -32768 and look like
    // an error code.
    if (descriptor > 0x7FFF) {
        ::close(descriptor);
        return dosFailure(dos::kTooManyOpenFiles);
    }
    handle = int16_t(descriptor);
    return 0;
}

// ---- Connection -----------------------------------------------------------------------------------

ManagerConnection::ManagerConnection(std::unique_ptr<Transport> transport, std::unique_ptr<FileNaming> naming,
                                     uint8_t multiplex)
    : transport_(std::move(transport)), naming_(std::move(naming)), multiplex_(multiplex) {}

void ManagerConnection::call(uint8_t al, Registers& regs, std::span<uint8_t> buffer,
                             std::span<const int> descriptors, int* receivedDescriptor) {
    // Replaces whatever AX the caller had: multiplex CBh with function A0h gives CBA0h.
    regs.ax = uint16_t(multiplex_ << 8 | al);
    if (receivedDescriptor) *receivedDescriptor = -1;
    transport_->call(regs, buffer, descriptors, receivedDescriptor);
}

void ManagerConnection::send(uint8_t al, Registers regs, std::span<const uint8_t> buffer) {
    // `regs` is a copy here, so the caller's registers keep their AX.
    regs.ax = uint16_t(multiplex_ << 8 | al);
    transport_->send(regs, buffer);
}

void ManagerConnection::receive(Registers& regs, std::span<uint8_t> buffer) {
    // AH tells the process transport whose answer is wanted. AL stays 0, since order and not the
    // function number picks the answer.
    regs = {.ax = uint16_t(multiplex_ << 8)};
    transport_->receive(regs, buffer);
}

int16_t ManagerConnection::callForResult(uint8_t al, Registers regs, std::span<uint8_t> buffer) {
    call(al, regs, buffer);
    return int16_t(regs.ax);
}

ManagerConnection& processConnection() {
    // Made on first use and never deleted, so it can still be used by destructors that run at
    // process exit.
    static ManagerConnection* connection = new ManagerConnection(
        std::make_unique<ProcessTransport>(), std::make_unique<DosFileNaming>(), kDefaultMultiplex);
    return *connection;
}

HandedFiles::~HandedFiles() {
    // Goes through the connection's naming, so the connection must outlive this object.
    for (int fd : descriptors_) via_.naming().close(fd);
}

int16_t HandedFiles::open(std::string_view name) {
    int fd = -1;
    if (int16_t rc = via_.naming().open(name, fd)) {
        via_.setUnopenedFile(std::string(name));
        return rc;
    }
    // Only a successful open is kept, so the destructor returns just the descriptors that were
    // really received.
    descriptors_.push_back(fd);
    return 0;
}

} // namespace cas
