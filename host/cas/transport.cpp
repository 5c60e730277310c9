// Wire format, both directions, all numbers little-endian:
//
//   offset 0  u32  magic "CAS1"
//   offset 4  u8   kind: 6 hello (each end once, the client first), 2 request, 3 reply, 4 busy,
//                  5 go; 1 was the hello of managers and programs from before protocol versions
//   offset 5  u8   number of descriptors: a reply's come as SCM_RIGHTS with its first byte; a
//                  request's follow it, with one byte of their own, once the manager has
//                  answered its header with a go frame (kind 5)
//   offset 6  u8   flags: on a reply, bit 0 = the manager closes the connection after it
//   offset 7  u8   0
//   offset 8  u16  AX, BX, CX, DX
//   offset 16 u32  payload length (at most kMaxBuffer)
//   offset 20      payload: the DS:DX buffer; for a hello, the claimed CAS user name
//
// A hello carries its sender's kProtocolVersion in AX. The manager answers the client's hello
// with its own; on a version mismatch it closes the connection after it. A manager from before
// versions ends the connection at the unknown kind 6, so a client tells that one apart too.
//
// A client may send requests without descriptors back to back and read their replies in order
// (each end keeps what one receive brought beyond the frame it needed); a request with
// descriptors is sent alone and waits for its go frame, so the manager never meets descriptors
// it has not asked for. A manager that cannot take a connection sends one busy frame and closes it.
#include "host/cas/transport.h"

#include "host/trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace cas {

namespace {

constexpr uint32_t kMagic = 0x31534143; // "CAS1"
constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxClaimedUser = 80;
constexpr size_t kMaxConnections = 1024; // each one holds a thread
enum : uint8_t { kUnversionedHello = 1, kRequest = 2, kReply = 3, kBusy = 4, kGo = 5, kHello = 6 };
constexpr uint8_t kClosesAfterReply = 1;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

struct Frame {
    uint8_t kind = 0;
    uint8_t flags = 0;
    Registers regs;
    std::vector<uint8_t> payload;
    std::vector<int> descriptors;
};

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void closeAll(std::vector<int>& fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    fds.clear();
}

// Moves `parts` on past `n` bytes sent or received; the number of parts still to fill.
size_t advance(iovec*& parts, size_t count, size_t n) {
    while (count > 0 && n >= parts->iov_len) {
        n -= parts->iov_len;
        ++parts;
        --count;
    }
    if (count > 0) {
        parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + n;
        parts->iov_len -= n;
    }
    return count;
}

// Puts `descriptors` into `msg` as SCM_RIGHTS, in `control`.
void attachDescriptors(msghdr& msg, std::vector<uint8_t>& control, std::span<const int> descriptors) {
    control.resize(CMSG_SPACE(sizeof(int) * descriptors.size()));
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(cmsg), descriptors.data(), sizeof(int) * descriptors.size());
}

// Sends `descriptors` with one byte.
bool passDescriptors(int fd, std::span<const int> descriptors) {
    uint8_t byte = 0;
    iovec iov{&byte, 1};
    std::vector<uint8_t> control;
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    attachDescriptors(msg, control, descriptors);
    ssize_t n;
    do n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

// One frame. A request's descriptors are only counted in its header (they follow after the go
// frame); any other frame's go with its first byte. `*nothingSent` (when given) tells, after a
// failure, that not a byte went out because the peer's end is closed.
bool sendFrame(int fd, uint8_t kind, const Registers& regs, std::span<const uint8_t> payload,
               std::span<const int> descriptors, uint8_t flags = 0, bool* nothingSent = nullptr) {
    if (payload.size() > kMaxBuffer || descriptors.size() > kMaxDescriptors) return false;
    uint8_t header[kHeaderSize] = {};
    put32(header, kMagic);
    header[4] = kind;
    header[5] = uint8_t(descriptors.size());
    header[6] = flags;
    put16(header + 8, regs.ax);
    put16(header + 10, regs.bx);
    put16(header + 12, regs.cx);
    put16(header + 14, regs.dx);
    put32(header + 16, uint32_t(payload.size()));

    iovec iov[2] = {{header, kHeaderSize}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    std::vector<uint8_t> control;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    if (!descriptors.empty() && kind != kRequest) attachDescriptors(msg, control, descriptors);
    iovec* rest = iov;
    size_t parts = msg.msg_iovlen;
    bool sentAny = false;
    while (parts > 0) {
        msg.msg_iov = rest;
        msg.msg_iovlen = parts;
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (nothingSent) *nothingSent = !sentAny && (errno == EPIPE || errno == ECONNRESET);
            return false;
        }
        // The descriptors went with the first bytes; the rest is plain data.
        sentAny = true;
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        parts = advance(rest, parts, size_t(n));
    }
    return true;
}

// Sends the busy frame without waiting: the peer is refused and never read from.
void refuseAsBusy(int fd) {
    uint8_t header[kHeaderSize] = {};
    put32(header, kMagic);
    header[4] = kBusy;
    [[maybe_unused]] ssize_t n = ::send(fd, header, kHeaderSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// False once `deadline` has passed with nothing to read; without one, waits as long as it takes.
bool waitReadable(int fd, const Deadline& deadline) {
    for (;;) {
        if (!deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) > 0) return true;
            if (errno != EINTR) return false;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, int(left) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// One receive into `parts`, collecting the descriptors that arrive with it; more than
// `maxDescriptors` of them (the kernel drops what the control buffer cannot hold) is a failure.
// Without a deadline it waits for data; with one it takes what is there (EAGAIN when nothing).
// The bytes received, 0 at the end of the stream, -1 on failure.
ssize_t receiveOnce(int fd, iovec* parts, size_t count, std::vector<int>& descriptors, size_t maxDescriptors,
                    bool wait) {
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    if (maxDescriptors > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * std::min(maxDescriptors, kMaxDescriptors));
    }
    ssize_t n;
    do n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    errno = EPROTO; // for the failures below
    const size_t before = descriptors.size();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t received = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < received; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            descriptors.push_back(descriptor);
        }
    }
    if ((msg.msg_flags & MSG_CTRUNC) || descriptors.size() - before > maxDescriptors) return -1;
    return n;
}

// Fills `parts` completely. Descriptors may come with the first bytes only, at most
// `maxDescriptors` of them. A deadline is waited for only when nothing is there to read.
// 0 on success, 1 on a clean end of stream before the first byte, -1 on any other failure.
int receiveExact(int fd, iovec* parts, size_t count, std::vector<int>& descriptors, size_t maxDescriptors,
                 const Deadline& deadline = {}) {
    bool first = true;
    while (count > 0) {
        ssize_t n = receiveOnce(fd, parts, count, descriptors, first ? maxDescriptors : 0, !deadline);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
            if (!waitReadable(fd, deadline)) return -1;
            continue;
        }
        if (n <= 0) return n == 0 && first ? 1 : -1;
        first = false;
        count = advance(parts, count, size_t(n));
    }
    return 0;
}

} // namespace

// Bytes received beyond the frame being read: the next frames of a peer that sends back to back.
struct Inbox {
    static constexpr size_t kCapacity = kHeaderSize + kMaxBuffer;
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kCapacity]};
    size_t begin = 0, end = 0;
    size_t size() const { return end - begin; }
    const uint8_t* data() const { return bytes.get() + begin; }
    void consume(size_t n) {
        begin += n;
        if (begin == end) begin = end = 0;
    }
};

namespace {

// Receives until `inbox` holds `need` bytes (at most Inbox::kCapacity); descriptors are never let
// in. Without a deadline it waits as long as it takes. 0 on success, 1 on a clean end of stream
// with nothing held, -1 on any other failure.
int fill(int fd, Inbox& inbox, size_t need, const Deadline& deadline) {
    if (inbox.size() >= need) return 0;
    if (inbox.begin + need > Inbox::kCapacity) {
        std::memmove(inbox.bytes.get(), inbox.data(), inbox.size());
        inbox.end -= inbox.begin;
        inbox.begin = 0;
    }
    std::vector<int> none;
    while (inbox.size() < need) {
        iovec part{inbox.bytes.get() + inbox.end, Inbox::kCapacity - inbox.end};
        ssize_t n = receiveOnce(fd, &part, 1, none, 0, !deadline);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
            if (!waitReadable(fd, deadline)) return -1;
            continue;
        }
        if (n <= 0) return n == 0 && inbox.size() == 0 ? 1 : -1;
        inbox.end += size_t(n);
    }
    return 0;
}

bool validHeader(const uint8_t* header) {
    return get32(header) == kMagic && get32(header + 16) <= kMaxBuffer && header[5] <= kMaxDescriptors;
}

// Whether `inbox` holds a whole request frame without descriptors.
bool holdsPlainRequest(const Inbox& inbox) {
    const uint8_t* header = inbox.data();
    return inbox.size() >= kHeaderSize && validHeader(header) && header[4] == kRequest && header[5] == 0 &&
           inbox.size() >= kHeaderSize + get32(header + 16);
}

void readHeader(const uint8_t* header, Frame& frame) {
    frame.kind = header[4];
    frame.flags = header[6];
    frame.regs = {get16(header + 8), get16(header + 10), get16(header + 12), get16(header + 14)};
}

// The client's end: one reply, a frame with at most one descriptor. Its header and a payload of
// up to `expected` bytes (the length of the request's buffer, which a reply normally has) come
// in one receive: nothing follows a reply on the stream until the next request. 0 on success,
// 1 on a clean end of stream, -1 on a broken or malformed frame.
int receiveReply(int fd, Frame& frame, size_t expected) {
    frame.descriptors.clear();
    uint8_t header[kHeaderSize];
    frame.payload.resize(std::min(expected, kMaxBuffer));
    iovec parts[2] = {{header, kHeaderSize}, {frame.payload.data(), frame.payload.size()}};
    iovec* rest = parts;
    size_t count = frame.payload.empty() ? 1 : 2, got = 0;
    int status = 0;
    while (got < kHeaderSize && status == 0) {
        ssize_t n = receiveOnce(fd, rest, count, frame.descriptors, got == 0 ? 1 : 0, true);
        if (n <= 0) {
            status = n == 0 && got == 0 ? 1 : -1;
            break;
        }
        got += size_t(n);
        count = advance(rest, count, size_t(n));
    }
    if (status == 0) {
        const size_t length = get32(header + 16);
        if (!validHeader(header) || got > kHeaderSize + length) {
            status = -1;
        } else {
            readHeader(header, frame);
            const size_t have = got - kHeaderSize;
            frame.payload.resize(length);
            iovec tail{frame.payload.data() + have, length - have};
            if (length > have && receiveExact(fd, &tail, 1, frame.descriptors, 0) != 0) status = -1;
            if (frame.descriptors.size() != header[5]) status = -1;
        }
    }
    if (status != 0) closeAll(frame.descriptors);
    return status;
}


bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void traceCall(const Registers& in, const Registers& out) {
    if (!host::tracing()) return;
    char line[128];
    std::snprintf(line, sizeof line,
                  "cas %02X ax=%04X bx=%04X cx=%04X dx=%04X -> ax=%04X bx=%04X cx=%04X dx=%04X", in.al(),
                  in.ax, in.bx, in.cx, in.dx, out.ax, out.bx, out.cx, out.dx);
    host::trace(line);
}

std::string defaultDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/doshost";
    return "/tmp/doshost-" + std::to_string(::getuid());
}

} // namespace

std::string socketDirectory() {
    if (const char* dir = std::getenv("DOSHOST_CAS_DIR"); dir && *dir) return dir;
    return defaultDirectory();
}

std::string socketPath(uint8_t multiplex) {
    return socketPath(socketDirectory(), multiplex);
}

std::string socketPath(const std::string& directory, uint8_t multiplex) {
    return directory + "/cas-" + std::to_string(multiplex) + ".sock";
}

bool socketDirectoryTrusted(const std::string& directory) {
    if (directory != "/tmp/doshost-" + std::to_string(::getuid())) return true;
    struct stat st;
    if (::lstat(directory.c_str(), &st) != 0) return true; // nothing there yet
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0022) == 0;
}

// ---- Client ---------------------------------------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection() {
    close();
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    busy_ = false;
    owed_ = 0;
    if (inbox_) inbox_->begin = inbox_->end = 0;
}

bool Connection::open(const std::string& path, std::string_view claimedUser) {
    path_ = path;
    claimedUser_ = claimedUser.substr(0, kMaxClaimedUser);
    return connect();
}

bool Connection::connect() {
    close();
    sockaddr_un address;
    if (!fillAddress(path_, address)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    otherProtocol_ = false;
    managerProtocol_ = 0;
    std::span<const uint8_t> name(reinterpret_cast<const uint8_t*>(claimedUser_.data()), claimedUser_.size());
    // A manager that refused the connection may have closed it already: its busy frame waits.
    if (!sendFrame(fd, kHello, Registers{protocol_, 0, 0, 0}, name, {})) {
        if (refusedAsBusy()) return true;
        close();
        return false;
    }
    Frame hello;
    const int status = receiveReply(fd, hello, 0);
    if (status == 0 && hello.kind == kBusy) {
        busy_ = true;
        return true;
    }
    if (status == 0 && hello.kind == kHello && hello.regs.ax == protocol_) {
        managerProtocol_ = hello.regs.ax;
        return true;
    }
    closeAll(hello.descriptors);
    // Its own hello with another version, or the end a manager from before versions gives.
    otherProtocol_ = true;
    if (status == 0 && hello.kind == kHello) managerProtocol_ = hello.regs.ax;
    close();
    if (host::tracing()) host::trace("cas " + otherProtocolMessage());
    return false;
}

std::string Connection::otherProtocolMessage() const {
    const std::string theirs = managerProtocol_ ? "version " + std::to_string(managerProtocol_) : "an older version";
    return "the fax manager running speaks a different protocol (" + theirs + ", this program version " +
           std::to_string(protocol_) + "); restart it";
}

bool Connection::refusedAsBusy() {
    pollfd p{fd_, POLLIN, 0};
    Frame frame;
    busy_ = ::poll(&p, 1, 0) > 0 && receiveReply(fd_, frame, 0) == 0 && frame.kind == kBusy;
    closeAll(frame.descriptors);
    return busy_;
}

bool Connection::alive() const {
    if (fd_ < 0) return false;
    if (busy_ || owed_ > 0) return true; // the refusal or replies are still to be told
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n == 0) return true;
    // Between calls the manager never writes: anything readable is its end closing.
    return false;
}

bool Connection::call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> sendDescriptors,
                      int* receivedDescriptor) {
    if (owed_ > 0) return false; // its reply would be taken for theirs
    Exchange outcome = exchange(regs, buffer, sendDescriptors, receivedDescriptor);
    // A manager that restarted since the last call is found when the request cannot go out;
    // nothing of it reached the old one, so it goes to the new one.
    if (outcome == Exchange::Gone && connect())
        outcome = exchange(regs, buffer, sendDescriptors, receivedDescriptor);
    if (outcome != Exchange::Answered && otherProtocol_) {
        // The manager never saw the request. Its installation check finds no manager, which
        // every program already reports; other calls are refused.
        if (regs.al() == 0x00) return false;
        regs.ax = kOtherProtocolAnswer;
        return true;
    }
    return outcome == Exchange::Answered;
}

Connection::Exchange Connection::exchange(Registers& regs, std::span<uint8_t> buffer,
                                          std::span<const int> sendDescriptors, int* receivedDescriptor) {
    if (fd_ < 0) return Exchange::Failed;
    bool nothingSent = false;
    if (!busy_ && !sendFrame(fd_, kRequest, regs, buffer, sendDescriptors, 0, &nothingSent) && !refusedAsBusy()) {
        close();
        return nothingSent ? Exchange::Gone : Exchange::Failed;
    }
    Frame reply;
    reply.payload.swap(received_); // storage kept from call to call
    bool answered = !busy_ && receiveReply(fd_, reply, sendDescriptors.empty() ? buffer.size() : 0) == 0;
    // The descriptors follow once the manager has taken the request's header.
    if (answered && reply.kind == kGo && !sendDescriptors.empty())
        answered = passDescriptors(fd_, sendDescriptors) && receiveReply(fd_, reply, buffer.size()) == 0;
    received_.swap(reply.payload);
    if (busy_ || (answered && reply.kind == kBusy)) {
        // The manager never saw the request.
        close();
        regs.ax = kBusyAnswer;
        return Exchange::Answered;
    }
    if (!answered || reply.kind != kReply) {
        closeAll(reply.descriptors);
        close();
        return Exchange::Failed;
    }
    regs = reply.regs;
    if (size_t n = std::min(buffer.size(), received_.size())) std::memcpy(buffer.data(), received_.data(), n);
    int descriptor = reply.descriptors.empty() ? -1 : reply.descriptors[0];
    if (receivedDescriptor)
        *receivedDescriptor = descriptor;
    else if (descriptor >= 0)
        ::close(descriptor);
    if (reply.flags & kClosesAfterReply) close();
    return Exchange::Answered;
}

bool Connection::send(const Registers& regs, std::span<const uint8_t> buffer) {
    if (fd_ < 0 && otherProtocol_) {
        ++owed_; // answered as refused
        return true;
    }
    if (fd_ < 0) return false;
    bool nothingSent = false;
    if (!busy_ && !sendFrame(fd_, kRequest, regs, buffer, {}, 0, &nothingSent) && !refusedAsBusy()) {
        // As with a call: a manager that restarted since the last reply gets the request on a
        // new connection, but only while no earlier request is owed on the old one.
        bool resent = nothingSent && owed_ == 0 && connect() && (busy_ || sendFrame(fd_, kRequest, regs, buffer, {}));
        if (!resent) {
            close();
            if (!otherProtocol_) return false;
        }
    }
    ++owed_;
    return true;
}

bool Connection::receive(Registers& regs, std::span<uint8_t> buffer) {
    if (owed_ == 0) return false;
    if (fd_ < 0 && otherProtocol_) {
        --owed_;
        regs.ax = kOtherProtocolAnswer;
        return true;
    }
    if (fd_ < 0) return false;
    --owed_;
    if (busy_) {
        // The manager took none of them.
        regs.ax = kBusyAnswer;
        if (owed_ == 0) close();
        return true;
    }
    if (!inbox_) inbox_ = std::make_unique<Inbox>();
    Inbox& in = *inbox_;
    Frame reply;
    bool whole = fill(fd_, in, kHeaderSize, {}) == 0 && validHeader(in.data()) && in.data()[5] == 0 &&
                 fill(fd_, in, kHeaderSize + get32(in.data() + 16), {}) == 0;
    if (whole) readHeader(in.data(), reply);
    if (!whole || (reply.kind != kReply && reply.kind != kBusy)) {
        close();
        return false;
    }
    const size_t length = get32(in.data() + 16);
    if (reply.kind == kBusy) {
        regs.ax = kBusyAnswer;
        close();
        return true;
    }
    regs = reply.regs;
    if (size_t n = std::min(buffer.size(), length)) std::memcpy(buffer.data(), in.data() + kHeaderSize, n);
    in.consume(kHeaderSize + length);
    if (reply.flags & kClosesAfterReply) close();
    return true;
}

namespace {

struct ClientState {
    std::mutex lock;
    std::map<uint8_t, std::unique_ptr<Connection>> connections;
    // Per multiplex number: the registers of the requests sent ahead, oldest first, and whether
    // each went out.
    std::map<uint8_t, std::deque<std::pair<Registers, bool>>> ahead;
};
ClientState& clientState() {
    static ClientState* state = new ClientState; // lives past static destructors of callers
    return *state;
}

std::string claimedUserFromEnvironment() {
    const char* user = std::getenv("DOSHOST_CAS_USER");
    return user ? user : "";
}

// The process's connection for `multiplex`, opened when it is not.
Connection& processConnectionFor(ClientState& state, uint8_t multiplex) {
    std::unique_ptr<Connection>& connection = state.connections[multiplex];
    if (!connection) connection = std::make_unique<Connection>();
    if (!connection->isOpen()) {
        std::string directory = socketDirectory();
        if (socketDirectoryTrusted(directory))
            connection->open(socketPath(directory, multiplex), claimedUserFromEnvironment());
    }
    return *connection;
}

} // namespace

void int2f(Registers& regs, std::span<uint8_t> buffer, std::span<const int> sendDescriptors,
           int* receivedDescriptor) {
    const Registers in = regs;
    if (receivedDescriptor) *receivedDescriptor = -1;
    ClientState& state = clientState();
    std::lock_guard guard(state.lock);
    Connection& connection = processConnectionFor(state, in.ah());
    if ((connection.isOpen() || connection.otherProtocol()) &&
        !connection.call(regs, buffer, sendDescriptors, receivedDescriptor))
        regs = in;
    traceCall(in, regs);
}

void int2fSend(const Registers& regs, std::span<const uint8_t> buffer) {
    ClientState& state = clientState();
    std::lock_guard guard(state.lock);
    auto& ahead = state.ahead[regs.ah()];
    // Owed replies are on the connection as it is: a broken one is not made again under them.
    Connection* connection = state.connections[regs.ah()].get();
    if (ahead.empty() || !connection) connection = &processConnectionFor(state, regs.ah());
    ahead.emplace_back(regs, (connection->isOpen() || connection->otherProtocol()) && connection->send(regs, buffer));
}

void int2fReceive(uint8_t multiplex, Registers& regs, std::span<uint8_t> buffer) {
    ClientState& state = clientState();
    std::lock_guard guard(state.lock);
    auto& ahead = state.ahead[multiplex];
    if (ahead.empty()) return;
    const auto [in, sent] = ahead.front();
    ahead.pop_front();
    Connection* connection = state.connections[multiplex].get();
    regs = in;
    if (sent && connection && !connection->receive(regs, buffer)) regs = in;
    traceCall(in, regs);
}

void disconnectAll() {
    ClientState& state = clientState();
    std::lock_guard guard(state.lock);
    state.connections.clear();
    state.ahead.clear();
}

// ---- Server ---------------------------------------------------------------------------------------

namespace {

// 0 on success, 1 on a clean end of stream, -1 on a broken, late or malformed frame. The frame
// must start by `startBy` when given; once started it must be whole within kFrameDeadline.
// Frames are read from `inbox`, which keeps what a receive brought beyond them.
int receiveFrame(int fd, Frame& frame, Inbox& inbox, const Deadline& startBy,
                 const Server::DescriptorLimit& limit) {
    frame.descriptors.clear();
    // Never a control buffer here: descriptors the client sends unasked are dropped by the
    // kernel, never let in, and end the connection.
    if (int rc = fill(fd, inbox, 1, startBy)) return rc;
    Deadline by = Clock::now() + kFrameDeadline;
    if (startBy && *startBy < *by) by = startBy;
    if (fill(fd, inbox, kHeaderSize, by) != 0 || !validHeader(inbox.data())) return -1;
    const size_t length = get32(inbox.data() + 16);
    if (fill(fd, inbox, kHeaderSize + length, by) != 0) return -1;
    const uint8_t* header = inbox.data();
    readHeader(header, frame);
    frame.payload.assign(header + kHeaderSize, header + kHeaderSize + length);
    const size_t count = header[5];
    inbox.consume(kHeaderSize + length);
    if (count == 0) return 0;
    // A request with descriptors waits for its go frame: nothing may follow it yet. Only now,
    // and only as many as its function takes, are the descriptors let in.
    size_t allowed = 0;
    if (frame.kind == kRequest) allowed = limit ? limit(uint8_t(frame.regs.al())) : kMaxDescriptors;
    if (inbox.size() != 0 || count > allowed || !sendFrame(fd, kGo, {}, {}, {})) return -1;
    uint8_t byte;
    iovec part{&byte, 1};
    if (receiveExact(fd, &part, 1, frame.descriptors, count, by) != 0 || frame.descriptors.size() != count) {
        closeAll(frame.descriptors);
        return -1;
    }
    return 0;
}

} // namespace

struct Server::Client {
    enum class Stage { Waiting, Guest, Member };
    uint64_t id = 0;
    int fd = -1;
    uint32_t uid = 0;
    int32_t pid = 0;
    Stage stage = Stage::Waiting; // guarded by the server's lock
    bool evicted = false;         // the same
    uint64_t account = 0;         // the same
    Clock::time_point admittedBy; // the hello, and a guest's request, must be in by then
    std::thread thread;
    std::atomic<bool> done{false};
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
};

Server::Server() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

Server::~Server() {
    reap(true);
    unlinkSocket();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    if (reserveFd_ >= 0) ::close(reserveFd_);
}

void Server::admitWith(Admit admit, DescriptorLimit limit) {
    admit_ = std::move(admit);
    descriptorLimit_ = std::move(limit);
}

bool Server::listen(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        error = "socket path too long: " + path;
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        bool bound = false;
        if (errno == EADDRINUSE) {
            Connection probe;
            if (probe.open(path, "") || probe.otherProtocol()) {
                ::close(fd);
                error = "another manager is already listening on " + path;
                return false;
            }
            ::unlink(path.c_str());
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        if (!bound) {
            error = "bind " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    }
    // Who may call is decided per request from the peer's credentials.
    ::chmod(path.c_str(), 0666);
    if (::listen(fd, 64) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    struct stat st;
    inode_ = ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
    listenFd_ = fd;
    path_ = path;
    return true;
}

void Server::unlinkSocket() {
    if (path_.empty()) return;
    struct stat st;
    // Only our own socket: a successor may already have bound the name.
    if (::stat(path_.c_str(), &st) == 0 && uint64_t(st.st_ino) == inode_) ::unlink(path_.c_str());
    path_.clear();
}

void Server::stop() {
    if (wakeWrite_ >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
    }
}

size_t Server::connectionCount() const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const auto& [id, client] : clients_)
        if (!client->done) ++n;
    return n;
}

void Server::reap(bool all) {
    std::vector<std::shared_ptr<Client>> finished;
    {
        std::lock_guard guard(lock_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || it->second->done) {
                if (all && !it->second->done) ::shutdown(it->second->fd, SHUT_RDWR);
                finished.push_back(it->second);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& client : finished)
        if (client->thread.joinable()) client->thread.join();
}

bool Server::pause(int milliseconds) {
    pollfd p{wakeRead_, POLLIN, 0};
    return ::poll(&p, 1, milliseconds) > 0;
}

// Out of descriptors: the reserve one lets the waiting peer hear that the manager is busy
// instead of staying in the queue, where it would wake every poll at once.
void Server::refuseWithReserve() {
    if (reserveFd_ >= 0) ::close(reserveFd_);
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) refuseAsBusy(fd);
    reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool Server::admit(const std::shared_ptr<Client>& client) {
    std::lock_guard guard(lock_);
    size_t live = 0, waiting = 0;
    std::shared_ptr<Client> oldest;
    for (const auto& [id, other] : clients_) {
        if (other->done || other->evicted) continue;
        ++live;
        if (other->uid == client->uid && other->stage != Client::Stage::Member) {
            ++waiting;
            if (!oldest) oldest = other;
        }
    }
    if (live >= kMaxConnections) return false;
    // One user's connections that have not shown an account yet make room for his newer ones,
    // so a flood of them never keeps his own real clients or anybody else's out.
    if (waiting >= kMaxWaitingPerUser && oldest) {
        oldest->evicted = true;
        ::shutdown(oldest->fd, SHUT_RDWR);
    }
    client->admittedBy = Clock::now() + kAdmissionDeadline;
    clients_[client->id] = client;
    try {
        client->thread = std::thread([this, client] { serve(client); });
    } catch (const std::system_error&) {
        clients_.erase(client->id);
        return false;
    }
    return true;
}

void Server::run(Handler handler, Closed closed, BatchHandler batch) {
    handler_ = std::move(handler);
    closed_ = std::move(closed);
    batch_ = std::move(batch);
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int n = ::poll(fds, 2, 1000);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        reap(false);
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                refuseWithReserve();
                // Descriptors come back as frames time out; until then accept would only fail.
                if (pause(100)) break;
            }
            continue;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            continue;
        }
        auto client = std::make_shared<Client>();
        client->id = nextId_++;
        client->fd = fd;
        client->uid = cred.uid;
        client->pid = cred.pid;
        if (!admit(client)) {
            client->fd = -1;
            refuseAsBusy(fd);
        }
    }
    reap(true);
}

// After the hello: a member, a guest (no account: one request, then the connection ends), or
// refused because the account has all its connections already.
bool Server::greet(Client& client, std::string_view claimedUser) {
    uint64_t account = admit_ ? admit_(client.uid, claimedUser) : uint64_t(client.uid) + 1;
    std::lock_guard guard(lock_);
    if (account == 0) {
        client.stage = Client::Stage::Guest;
        client.admittedBy = Clock::now() + kAdmissionDeadline;
        return true;
    }
    size_t same = 0;
    for (const auto& [id, other] : clients_)
        if (!other->done && other->stage == Client::Stage::Member && other->account == account) ++same;
    if (same >= kMaxConnectionsPerUser) return false;
    client.stage = Client::Stage::Member;
    client.account = account;
    return true;
}

void Server::serve(std::shared_ptr<Client> client) {
    Frame frame;
    std::string claimedUser;
    // Pages of it are only touched as frames fill them.
    Inbox inbox;
    if (receiveFrame(client->fd, frame, inbox, client->admittedBy, descriptorLimit_) == 0 &&
        (frame.kind == kHello || frame.kind == kUnversionedHello) &&
        frame.payload.size() <= kMaxClaimedUser) {
        const uint16_t version = frame.kind == kHello ? frame.regs.ax : 0;
        claimedUser.assign(frame.payload.begin(), frame.payload.end());
        // A peer of another version is reported before it hears our hello, so whoever it tells
        // finds the refusal already on record.
        const bool otherVersion = version != kProtocolVersion;
        if (otherVersion && otherProtocol_) otherProtocol_(client->uid, client->pid, version);
        if (!sendFrame(client->fd, kHello, Registers{kProtocolVersion, 0, 0, 0}, {}, {}) || otherVersion) {
            // Its frames would be misread: the peer hears our version and the connection ends.
            frame.kind = 0;
        } else if (!greet(*client, claimedUser)) {
            [[maybe_unused]] bool sent = sendFrame(client->fd, kBusy, {}, {}, {});
            frame.kind = 0;
        }
    } else {
        frame.kind = 0;
    }
    closeAll(frame.descriptors);
    const bool guest = client->stage == Client::Stage::Guest;
    while (frame.kind != 0 && receiveFrame(client->fd, frame, inbox,
                                           guest ? Deadline(client->admittedBy) : Deadline(),
                                           descriptorLimit_) == 0) {
        if (frame.kind != kRequest) {
            closeAll(frame.descriptors);
            break;
        }
        std::vector<Request> requests;
        auto take = [&] {
            Request& request = requests.emplace_back();
            request.regs = frame.regs;
            request.buffer = std::move(frame.payload);
            request.descriptors = std::move(frame.descriptors);
            request.connection = client->id;
            request.peerUid = client->uid;
            request.peerPid = client->pid;
            request.claimedUser = claimedUser;
        };
        take();
        bool broken = false;
        // Whole requests already here, without descriptors, join the first.
        while (batch_ && !guest && requests.size() < kMaxBatch && holdsPlainRequest(inbox)) {
            if (receiveFrame(client->fd, frame, inbox, {}, descriptorLimit_) != 0) {
                broken = true;
                break;
            }
            take();
        }
        std::vector<Reply> replies;
        if (requests.size() == 1)
            replies.push_back(handler_(requests[0]));
        else
            replies = batch_(requests);
        for (Request& request : requests)
            for (int fd : request.descriptors)
                if (fd >= 0) ::close(fd);
        bool sent = true;
        for (Reply& reply : replies) {
            std::vector<int> out;
            if (reply.descriptor >= 0) out.push_back(reply.descriptor);
            sent = sent && sendFrame(client->fd, kReply, reply.regs, reply.buffer, out, guest ? kClosesAfterReply : 0);
            if (reply.descriptor >= 0) ::close(reply.descriptor);
            if (reply.stopServer) stop();
        }
        if (!sent || guest || broken) break;
    }
    // The descriptor itself is closed with the Client, after the thread is joined, so that a
    // shutdown from reap() can never reach a reused number.
    ::shutdown(client->fd, SHUT_RDWR);
    if (closed_) closed_(client->id);
    client->done = true;
}

} // namespace cas
