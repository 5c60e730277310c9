// INT 2Fh to the resident fax manager: one request over a Unix stream socket
// $DOSHOST_CAS_DIR/cas-<multiplex>.sock carrying the registers, the DS:DX buffer and, for the
// file functions, descriptors. The client end is `int2f`; the manager listens with `Server`.
// Both ends share one wire format defined in transport.cpp (described in docs/manager.md).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cas {

struct Inbox;

struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint8_t ah() const { return ax >> 8; }
    uint8_t al() const { return ax & 0xFF; }
};

// The socket folder: DOSHOST_CAS_DIR, else $XDG_RUNTIME_DIR/doshost, else /tmp/doshost-<uid>.
std::string socketDirectory();
std::string socketPath(uint8_t multiplex);
// The socket of `multiplex` in `directory`: cas-<multiplex in decimal>.sock.
std::string socketPath(const std::string& directory, uint8_t multiplex);
// False when the folder is the shared /tmp default and belongs to someone else or is open to
// others: a socket found there could be anybody's.
bool socketDirectoryTrusted(const std::string& directory);

// Issues INT 2Fh with AH = regs.ah() (the multiplex number) and AL = the function.
// `buffer` is the DS:DX area: sent as it is and overwritten with the manager's copy on return.
// `sendDescriptors` travel with the request (a submission's control file and documents);
// a descriptor the manager hands back is stored in `*receivedDescriptor` (-1 when none).
// With no manager listening for that multiplex number the registers come back unchanged.
// One connection per multiplex number is kept for the life of the process (sessions and queue
// cursors belong to it); it is made again when the manager has restarted.
void int2f(Registers& regs, std::span<uint8_t> buffer, std::span<const int> sendDescriptors = {},
           int* receivedDescriptor = nullptr);

// INT 2Fh calls sent ahead of their answers on the process's connection for regs.ah(), for
// functions without descriptors either way; int2fReceive gives the answers in the order sent
// (the registers as they went for one that got no answer). No plain call between them.
void int2fSend(const Registers& regs, std::span<const uint8_t> buffer);
void int2fReceive(uint8_t multiplex, Registers& regs, std::span<uint8_t> buffer);

// Drops the process's connections (the manager then closes their sessions).
void disconnectAll();

// Most descriptors one request may carry.
constexpr size_t kMaxDescriptors = 250;
// Largest DS:DX buffer a request may carry.
constexpr size_t kMaxBuffer = 65536;
// AX of a call the manager refused to take because it is full (-6): it never saw the request.
constexpr uint16_t kBusyAnswer = 0xFFFA;
// The wire format's version, which both ends send in their hello. Bump it on every change of
// the wire format, so that a program and a manager built apart refuse each other at the hello
// instead of misreading frames.
constexpr uint16_t kProtocolVersion = 2;
// AX of a call to a manager that speaks another version (-5, a failure of the manager): the
// manager never saw the request. Its installation check (AL = 00h) fails as with no manager.
constexpr uint16_t kOtherProtocolAnswer = 0xFFFB;

// What the manager's end admits. A hello must arrive, and a frame once started must be whole,
// within the deadline; a peer without an account gets one request answered, within the
// deadline after its hello, and the connection ends.
constexpr std::chrono::milliseconds kAdmissionDeadline{2000};
constexpr std::chrono::milliseconds kFrameDeadline{2000};
// Connections of one account; connections of one OS user still without an account (no hello
// yet, or none found) beyond this many make the oldest of them end.
constexpr size_t kMaxConnectionsPerUser = 32;
constexpr size_t kMaxWaitingPerUser = 32;

// One client connection to a manager socket. `int2f` keeps one per multiplex number; tests and
// tools that speak as several users at once hold their own.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and introduces the client as `claimedUser` (honoured by a manager in test mode
    // only). False when nothing listens at `path`, or when the manager speaks another protocol
    // version (otherProtocol() tells).
    bool open(const std::string& path, std::string_view claimedUser);
    // Whether the last connect found a manager speaking another version, and which one (0: a
    // manager from before versions, which ends the connection at a hello it does not know).
    bool otherProtocol() const { return otherProtocol_; }
    uint16_t managerProtocol() const { return managerProtocol_; }
    // What to tell the user about a manager of another version: that it must be restarted.
    std::string otherProtocolMessage() const;
    // Tests only: speak as a build of another version would.
    void speakProtocol(uint16_t version) { protocol_ = version; }
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // False when the manager has gone away since the last call (its end of the socket closed).
    bool alive() const;
    // One request and its reply. False when the connection broke; the registers, the buffer and
    // `*receivedDescriptor` are then left as they were. A manager found gone before anything of
    // the request went out (it restarted since the last call) gets it on a new connection, so
    // a request is never sent twice. A manager too busy to take the connection answers
    // AX = kBusyAnswer. After the reply the manager may end the connection (a caller without an
    // account); it is then closed, and the next call needs a new one.
    bool call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> sendDescriptors = {},
              int* receivedDescriptor = nullptr);

    // Requests sent ahead of their replies, for functions without descriptors either way:
    // `send` puts one on the way, `receive` takes the reply of the oldest one still owed, in the
    // order sent. A call waits until none is owed. When the connection breaks, the requests
    // still owed are lost with it (false; the manager may have carried out some of them); a
    // manager found gone before the first of them went out gets it on a new connection.
    bool send(const Registers& regs, std::span<const uint8_t> buffer);
    bool receive(Registers& regs, std::span<uint8_t> buffer);
    size_t owed() const { return owed_; }

private:
    enum class Exchange { Answered, Failed, Gone };
    bool connect();
    Exchange exchange(Registers& regs, std::span<uint8_t> buffer, std::span<const int> sendDescriptors,
                      int* receivedDescriptor);
    bool refusedAsBusy();
    int fd_ = -1;
    bool busy_ = false;
    bool otherProtocol_ = false;
    uint16_t protocol_ = kProtocolVersion, managerProtocol_ = 0;
    size_t owed_ = 0; // replies of requests sent ahead
    std::string path_, claimedUser_;
    std::vector<uint8_t> received_; // the last reply's payload
    std::unique_ptr<Inbox> inbox_;  // replies received ahead of the one being read
};

// The manager's end.
struct Request {
    Registers regs;
    std::vector<uint8_t> buffer;
    std::vector<int> descriptors; // read by the handler; the server closes them once it has answered
    uint64_t connection = 0;      // unique for the life of the server
    uint32_t peerUid = 0;
    int32_t peerPid = 0;
    std::string claimedUser; // DOSHOST_CAS_USER of the client, honoured only in test mode
};
struct Reply {
    Registers regs;
    std::vector<uint8_t> buffer; // sent back in place of the request buffer
    int descriptor = -1;         // passed to the client, closed by the server after sending
    bool stopServer = false;     // the server stops once this reply has been sent
};

// Listens on a socket and serves each connection on a thread of its own, so that a client that
// is slow to send or to read never holds up the others.
class Server {
public:
    using Handler = std::function<Reply(Request&)>;
    using Closed = std::function<void(uint64_t connection)>;
    // The account a greeted peer speaks for, as a key (0: none).
    using Admit = std::function<uint64_t(uint32_t uid, std::string_view claimedUser)>;
    // Most descriptors a request for function `al` may carry.
    using DescriptorLimit = std::function<size_t(uint8_t al)>;
    // A peer refused at its hello for speaking protocol `version` (0: from before versions).
    using OtherProtocol = std::function<void(uint32_t uid, int32_t pid, uint16_t version)>;

    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `path`. A socket file nobody answers on is replaced; a live one is refused.
    bool listen(const std::string& path, std::string& error);
    // Without it every peer is a member of its own uid's account and may send kMaxDescriptors.
    void admitWith(Admit admit, DescriptorLimit limit);
    void onOtherProtocol(OtherProtocol refused) { otherProtocol_ = std::move(refused); }
    // Requests of one connection that arrived back to back, answered together: one reply
    // each, in order, none of them sent before the handler returns.
    using BatchHandler = std::function<std::vector<Reply>(std::vector<Request>& requests)>;
    // Most requests given to the batch handler at once.
    static constexpr size_t kMaxBatch = 64;

    // Serves until stop(). `closed` runs once for every connection that ends. With `batch`,
    // requests without descriptors already waiting behind the one read go to it together.
    void run(Handler handler, Closed closed, BatchHandler batch = nullptr);
    // Ends run(): safe from a signal handler and from any thread.
    void stop();
    // Removes the socket file (also done by the destructor).
    void unlinkSocket();
    size_t connectionCount() const;

private:
    struct Client;
    void serve(std::shared_ptr<Client> client);
    void reap(bool all);
    bool admit(const std::shared_ptr<Client>& client);
    bool greet(Client& client, std::string_view claimedUser);
    void refuseWithReserve();
    // Waits, unless stop() comes first (true then).
    bool pause(int milliseconds);

    int listenFd_ = -1;
    int reserveFd_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::string path_;
    uint64_t inode_ = 0;
    Handler handler_;
    Closed closed_;
    BatchHandler batch_;
    Admit admit_;
    DescriptorLimit descriptorLimit_;
    OtherProtocol otherProtocol_;
    std::atomic<uint64_t> nextId_{1};
    mutable std::mutex lock_;
    std::map<uint64_t, std::shared_ptr<Client>> clients_;
};

} // namespace cas
