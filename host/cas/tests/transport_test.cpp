/*
 * Checks the fax manager's transport by running real clients against a real server over Unix
 * sockets in temporary directories. The client calls run in the test's thread, while the server
 * runs its handler in a thread of its own and sends back registers, a buffer and perhaps a
 * descriptor. Tests create the directory first and the server after it, so that at the end the
 * server stops before its directory is removed. Plain sockets play the peers that the client and
 * server classes cannot: stalled, garbled or older ones. The trace file, the environment and the
 * connections kept for INT 2Fh are shared by the whole process.
 */
#include "host/cas/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The trace file is chosen once per process, so it is set before any test runs.
std::string traceFile() {
    // As a function's static this runs once, so later calls return the same path.
    static const std::string path = [] {
        char name[] = "/tmp/cas-transport-trace-XXXXXX";
        // mkstemp writes the final name over the X's, so the name has to be a writable array.
        int fd = ::mkstemp(name);
        ::close(fd);
        ::setenv("DOSHOST_TRACE", name, 1);
        // A handler for atexit can capture nothing, and the array is gone by then, so the name
        // needs static storage. Because the string is built before the handler is registered, it
        // is destroyed only after the handler has run.
        static std::string removed = name;
        std::atexit([] { ::unlink(removed.c_str()); });
        return std::string(name);
    }();
    return path;
}
// The initializer runs before main, which puts DOSHOST_TRACE in the environment ahead of the first
// test.
const std::string kTraceFile = traceFile();

// Owns a fresh directory for the length of a test, so that tests using the same socket name never
// meet.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/cas-transport-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    // Takes whatever is still inside along with it, such as the socket file that a plain bind
    // leaves behind.
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A server on its own thread; the handler answers AX = BX + CX and reverses the buffer.
class EchoServer {
public:
    // The socket listens before the constructor returns, so a client may connect at once, even if
    // the thread has not yet reached run(). Handlers often capture the test's locals by reference;
    // such locals must be declared before the server so that they outlive its thread.
    explicit EchoServer(const std::string& path, cas::Server::Handler handler = nullptr,
                        cas::Server::Admit admit = nullptr) {
        std::string error;
        listening_ = server_.listen(path, error);
        if (admit) server_.admitWith(admit, nullptr);
        // Set before the thread starts, so nothing changes the callbacks while the server runs.
        // The version is stored before the count goes up: whoever sees the new count also finds
        // its version.
        server_.onOtherProtocol([this](uint32_t, int32_t, uint16_t version) {
            refusedVersion_ = version;
            ++refused_;
        });
        // A constructor cannot use the fatal assertions, which return from the function, so a
        // failed listen is only recorded here.
        EXPECT_TRUE(listening_) << error;
        if (!handler)
            handler = [](cas::Request& r) {
                cas::Reply reply;
                reply.regs = r.regs;
                // The sum is made as an int and cut to 16 bits, so 0xFFFF + 2 would answer 1.
                reply.regs.ax = uint16_t(r.regs.bx + r.regs.cx);
                reply.buffer.assign(r.buffer.rbegin(), r.buffer.rend());
                return reply;
            };
        // The handler is captured by copy, because the parameter ends with the constructor while
        // the thread goes on using it.
        thread_ = std::thread([this, handler] { server_.run(handler, [this](uint64_t) { ++closed_; }); });
    }
    ~EchoServer() { stop(); }
    void stop() {
        // After the first stop the thread is no longer joinable, so the destructor may follow an
        // explicit stop() without doing the work twice.
        if (!thread_.joinable()) return;
        server_.stop();
        // The join comes before the socket file is removed, so run() has returned by the time the
        // path is free for another server.
        thread_.join();
        server_.unlinkSocket();
    }
    int closed() const { return closed_; }
    // Peers refused for their protocol version, and the last one's version.
    int refused() const { return refused_; }
    uint16_t refusedVersion() const { return refusedVersion_; }

private:
    cas::Server server_;
    bool listening_ = false;
    std::thread thread_;
    // Counted during run() in the server's thread and read from the test's, hence atomic.
    std::atomic<int> closed_{0};
    std::atomic<int> refused_{0};
    std::atomic<uint16_t> refusedVersion_{0};
};

TEST(Transport, CallCarriesRegistersBufferAndPeerCredentials) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    // Filled by the handler and read only after call() has returned with the reply, when the
    // handler is done with it.
    cas::Request seen;
    EchoServer server(path, [&](cas::Request& r) {
        seen.regs = r.regs;
        seen.peerUid = r.peerUid;
        seen.peerPid = r.peerPid;
        seen.claimedUser = r.claimedUser;
        cas::Reply reply;
        // The order is AX, BX, CX, DX, as in the request below, where DX is 3.
        reply.regs = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
        reply.buffer = {9, 8, 7};
        return reply;
    });
    cas::Connection c;
    ASSERT_TRUE(c.open(path, "alice"));
    cas::Registers regs{0xCBA5, 1, 2, 3};
    uint8_t buffer[4] = {1, 2, 3, 4};
    ASSERT_TRUE(c.call(regs, buffer));
    EXPECT_EQ(seen.regs.ax, 0xCBA5);
    EXPECT_EQ(seen.regs.dx, 3);
    // Client and server are one process here, so the peer's user and process must be the test's
    // own.
    EXPECT_EQ(seen.peerUid, ::getuid());
    EXPECT_EQ(seen.peerPid, ::getpid());
    EXPECT_EQ(seen.claimedUser, "alice");
    EXPECT_EQ(regs.ax, 0x1234);
    EXPECT_EQ(regs.dx, 0xDEF0);
    // A shorter reply buffer overwrites only its own length.
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[2], 7);
    EXPECT_EQ(buffer[3], 4);
}

TEST(Transport, RequestsSentAheadAreAnsweredInOrder) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    std::vector<uint16_t> handled;
    // Replies of differing lengths, so that one receive can hold a reply and part of the next.
    EchoServer server(path, [&](cas::Request& r) {
        handled.push_back(r.regs.bx);
        cas::Reply reply;
        reply.regs = r.regs;
        reply.regs.ax = uint16_t(r.regs.bx * 3);
        // Between 0 and 6 bytes, each with the value of BX: BX = 15 gives one byte of 15, BX = 14
        // an empty buffer.
        reply.buffer.assign(r.regs.bx % 7, uint8_t(r.regs.bx));
        return reply;
    });
    cas::Connection c;
    ASSERT_TRUE(c.open(path, ""));
    for (uint16_t i = 1; i <= 40; ++i) {
        // Requests grow from 50 to 2000 bytes, about 41,000 in all, and are all sent before a
        // single reply is read.
        std::vector<uint8_t> request(i * 50, uint8_t(i));
        ASSERT_TRUE(c.send({0xCB95, i, 0, 0}, request));
    }
    // Counts the requests sent whose replies have not been received yet.
    EXPECT_EQ(c.owed(), 40u);
    // A plain call would take an owed reply for its own.
    cas::Registers plain{0xCB01, 1, 1, 0};
    // The refusal must leave both sides alone: the same registers are used for a good call further
    // down, and the handler's count shows that this one never arrived.
    EXPECT_FALSE(c.call(plain, {}));
    for (uint16_t i = 1; i <= 40; ++i) {
        cas::Registers regs;
        uint8_t buffer[8] = {};
        ASSERT_TRUE(c.receive(regs, buffer));
        EXPECT_EQ(regs.bx, i);
        EXPECT_EQ(regs.ax, uint16_t(i * 3));
        // The buffer is zeroed in each round, so for multiples of 7, whose replies are empty, the
        // first byte stays 0.
        EXPECT_EQ(buffer[0], i % 7 ? uint8_t(i) : 0);
    }
    cas::Registers none;
    // With nothing owed, receive() must fail at once instead of waiting for a reply that will not
    // come.
    EXPECT_FALSE(c.receive(none, {}));
    // The connection serves plain calls again.
    ASSERT_TRUE(c.call(plain, {}));
    EXPECT_EQ(plain.ax, 3);
    // The 40 sent ahead and the one plain call that was let through.
    EXPECT_EQ(handled.size(), 41u);
}

TEST(Transport, DescriptorsTravelBothWays) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    EchoServer server(path, [](cas::Request& r) {
        cas::Reply reply;
        reply.regs = r.regs;
        // Write into every descriptor received, answer with a new pipe's reading end.
        for (int fd : r.descriptors) {
            [[maybe_unused]] ssize_t n = ::write(fd, "got", 3);
        }
        reply.regs.ax = uint16_t(r.descriptors.size());
        int p[2];
        if (::pipe(p) == 0) {
            [[maybe_unused]] ssize_t n = ::write(p[1], "back", 4);
            ::close(p[1]);
            // The four bytes stay in the pipe after its writing end is closed, so the client can
            // still read them later.
            reply.descriptor = p[0];
        }
        return reply;
    });
    cas::Connection c;
    ASSERT_TRUE(c.open(path, ""));
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    // The writing ends go to the server and the test keeps the reading ends. Passing a descriptor
    // makes a duplicate, so the test still has to close its own.
    int send[2] = {a[1], b[1]};
    cas::Registers regs{0xCB01, 0, 0, 0};
    int received = -1;
    ASSERT_TRUE(c.call(regs, {}, send, &received));
    EXPECT_EQ(regs.ax, 2);
    char text[8] = {};
    EXPECT_EQ(::read(a[0], text, sizeof text), 3);
    EXPECT_EQ(::read(b[0], text, sizeof text), 3);
    // Fatal, because the reads below make no sense if no descriptor arrived and the -1 is still
    // there.
    ASSERT_GE(received, 0);
    EXPECT_EQ(::read(received, text, sizeof text), 4);
    EXPECT_EQ(std::string(text, 4), "back");
    for (int fd : {a[0], a[1], b[0], b[1], received}) ::close(fd);
}

TEST(Transport, Int2fWithoutManagerLeavesRegistersAndReconnectsAfterRestart) {
    TempDir dir;
    ::setenv("DOSHOST_CAS_DIR", dir.path().c_str(), 1);
    ::setenv("DOSHOST_CAS_USER", "bob", 1);
    // Drops any connection kept from earlier in the process, so the next call has to look in the
    // new directory.
    cas::disconnectAll();

    cas::Registers regs{0xC000, 1, 2, 3};
    uint8_t buffer[2] = {5, 6};
    cas::int2f(regs, buffer);
    EXPECT_EQ(regs.ax, 0xC000);
    EXPECT_EQ(regs.bx, 1);
    EXPECT_EQ(buffer[0], 5);

    std::string claimed;
    auto handler = [&](cas::Request& r) {
        claimed = r.claimedUser;
        cas::Reply reply;
        reply.regs = r.regs;
        reply.regs.ax = 0;
        reply.buffer = r.buffer;
        return reply;
    };
    {
        // The high byte of AX names the manager: 0xC000 goes to the socket for 0xC0.
        EchoServer server(cas::socketPath(0xC0), handler);
        cas::int2f(regs, buffer);
        EXPECT_EQ(regs.ax, 0);
        EXPECT_EQ(claimed, "bob");
    }
    // The manager went away and came back: the next call reaches the new one.
    EchoServer again(cas::socketPath(0xC0), handler);
    // Cleared so that the second "bob" can only come from the new server. The registers are set
    // again too, as the last answer left AX at 0.
    claimed.clear();
    regs = {0xC000, 1, 2, 3};
    cas::int2f(regs, buffer);
    EXPECT_EQ(regs.ax, 0);
    EXPECT_EQ(claimed, "bob");
    // Calls sent ahead, across another restart: the first of them reaches the new manager.
    again.stop();
    EchoServer third(cas::socketPath(0xC0), handler);
    for (uint16_t bx : {7, 8}) cas::int2fSend({0xC000, bx, 0, 0}, buffer);
    for (uint16_t bx : {7, 8}) {
        cas::Registers answer;
        // Replies come in the order of sending, so the first must carry BX = 7 and the second 8.
        cas::int2fReceive(0xC0, answer, buffer);
        EXPECT_EQ(answer.ax, 0);
        EXPECT_EQ(answer.bx, bx);
    }
    third.stop();
    // With no manager they come back as they went.
    cas::int2fSend({0xC000, 9, 0, 0}, buffer);
    cas::Registers unanswered;
    // The registers passed in are fresh, so 0xC000 and 9 can only come from what was kept of the
    // sent call.
    cas::int2fReceive(0xC0, unanswered, buffer);
    EXPECT_EQ(unanswered.ax, 0xC000);
    EXPECT_EQ(unanswered.bx, 9);
    cas::disconnectAll();
    ::unsetenv("DOSHOST_CAS_USER");

    std::ifstream trace(kTraceFile);
    std::stringstream all;
    all << trace.rdbuf();
    // The same request appears twice in the trace: unanswered with AX unchanged, then answered
    // with 0. The file is the one chosen at start-up.
    EXPECT_NE(all.str().find("cas 00 ax=C000 bx=0001 cx=0002 dx=0003 -> ax=C000"), std::string::npos);
    EXPECT_NE(all.str().find("cas 00 ax=C000 bx=0001 cx=0002 dx=0003 -> ax=0000"), std::string::npos);
}

// Connects without sending a greeting, for tests that write their own bytes. The caller closes the
// descriptor; -1 means that no connection was made.
int rawConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(Transport, StalledAndGarbledClientsDoNotHoldUpOthers) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    EchoServer server(path);

    // One client stops halfway through its greeting, another never reads its reply.
    int stalled = rawConnect(path);
    ASSERT_GE(stalled, 0);
    // Less than a whole greeting, so the server is left waiting for the rest while it has others
    // to serve.
    ASSERT_EQ(::write(stalled, "CAS1\x01", 5), 5);
    cas::Connection deaf;
    ASSERT_TRUE(deaf.open(path, ""));
    // And one sends garbage, which ends its own connection only.
    int garbled = rawConnect(path);
    ASSERT_GE(garbled, 0);
    ASSERT_EQ(::write(garbled, "this is no frame at all.", 24), 24);
    char c;
    // Blocks until the server hangs up; 0 is the end of the stream.
    EXPECT_EQ(::read(garbled, &c, 1), 0);

    cas::Connection good;
    ASSERT_TRUE(good.open(path, ""));
    cas::Registers regs{0xCB00, 2, 3, 0};
    uint8_t buffer[3] = {1, 2, 3};
    ASSERT_TRUE(good.call(regs, buffer));
    // 2 + 3 from the default handler, which also turns 1, 2, 3 into 3, 2, 1.
    EXPECT_EQ(regs.ax, 5);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[2], 1);
    ::close(stalled);
    ::close(garbled);
}

TEST(Transport, ConnectionNoticesManagerGoingAway) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    // On the heap, so that the server can be destroyed in the middle of the test while the client
    // stays open.
    auto server = std::make_unique<EchoServer>(path);
    cas::Connection c;
    ASSERT_TRUE(c.open(path, ""));
    cas::Registers regs{0xCB00, 1, 1, 0};
    ASSERT_TRUE(c.call(regs, {}));
    EXPECT_TRUE(c.alive());
    server.reset();
    // The loss must show without a call being made.
    EXPECT_FALSE(c.alive());
    regs = {0xCB00, 1, 1, 0};
    EXPECT_FALSE(c.call(regs, {}));
    // A failed call leaves AX as it was set just above; the earlier answer, 1 + 1, would have been
    // 2.
    EXPECT_EQ(regs.ax, 0xCB00);
}

TEST(Transport, SecondListenerIsRefusedAndStaleSocketReplaced) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    {
        EchoServer first(path);
        cas::Server second;
        std::string error;
        // The first server is still running on this path, so the second must not take it over.
        EXPECT_FALSE(second.listen(path, error));
        EXPECT_NE(error.find("already listening"), std::string::npos);
    }
    // A socket file left behind by a manager that died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Bind creates the socket file and closing the descriptor does not remove it. What remains is
    // a file that nobody listens on, which the third server has to tell from a live one.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    cas::Server third;
    std::string error;
    EXPECT_TRUE(third.listen(path, error)) << error;
}

TEST(Transport, AGuestGetsOneAnswerAndAFullAccountHearsTheManagerIsBusy) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    // The callback gives 0 for a guest, who gets a single answer, and 7 for anyone else. All
    // connections of "ann" thus count against one account.
    EchoServer server(path, nullptr, [](uint32_t, std::string_view user) { return user == "guest" ? 0u : 7u; });
    uint8_t bytes[2] = {1, 2};
    cas::Registers regs{0xCB00, 2, 3, 0};

    cas::Connection guest;
    ASSERT_TRUE(guest.open(path, "guest"));
    ASSERT_TRUE(guest.call(regs, bytes));
    EXPECT_EQ(regs.ax, 5);
    EXPECT_FALSE(guest.isOpen()); // the manager ended it, and the client knows before calling again

    // Holds the connections open; removing an element closes that one.
    std::vector<std::unique_ptr<cas::Connection>> member;
    for (size_t i = 0; i < cas::kMaxConnectionsPerUser; ++i) {
        member.push_back(std::make_unique<cas::Connection>());
        ASSERT_TRUE(member.back()->open(path, "ann"));
        regs = {0xCB00, 1, 1, 0};
        // A call on each connection makes sure that the server has admitted it before the next is
        // tried.
        ASSERT_TRUE(member.back()->call(regs, bytes));
        ASSERT_EQ(regs.ax, 2) << i;
    }
    cas::Connection oneMore;
    ASSERT_TRUE(oneMore.open(path, "ann"));
    regs = {0xCB00, 1, 1, 0};
    // Opening succeeds and the call returns true: the refusal arrives as an answer in AX, not as a
    // failure.
    ASSERT_TRUE(oneMore.call(regs, bytes));
    EXPECT_EQ(regs.ax, cas::kBusyAnswer);
    EXPECT_EQ(regs.bx, 1); // only AX is the manager's word
    EXPECT_FALSE(oneMore.isOpen());
    member.pop_back();
    // Its place is free once the server has seen it go, which a loaded machine can delay.
    bool served = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!served && std::chrono::steady_clock::now() < until) {
        // A new connection in each round, because the manager ends one that it has answered as
        // busy.
        cas::Connection again;
        regs = {0xCB00, 1, 1, 0};
        // The sum 2 shows that the handler ran; a busy answer also makes call() return true.
        served = again.open(path, "ann") && again.call(regs, bytes) && regs.ax == 2;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
}

TEST(Transport, APeerOfAnotherProtocolVersionIsRefusedAtTheHello) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    EchoServer server(path);
    const uint16_t newer = cas::kProtocolVersion + 1;

    cas::Connection other;
    // Must come before open(), since the version travels in the greeting.
    other.speakProtocol(newer);
    EXPECT_FALSE(other.open(path, ""));
    EXPECT_TRUE(other.otherProtocol());
    EXPECT_EQ(other.managerProtocol(), cas::kProtocolVersion);
    EXPECT_EQ(other.otherProtocolMessage(),
              "the fax manager running speaks a different protocol (version " +
                  std::to_string(cas::kProtocolVersion) + ", this program version " + std::to_string(newer) +
                  "); restart it");
    EXPECT_EQ(server.refused(), 1);
    EXPECT_EQ(server.refusedVersion(), newer);
    // Its calls, plain and sent ahead, come back refused; the manager never sees them.
    uint8_t bytes[2] = {1, 2};
    cas::Registers regs{0xCB01, 2, 3, 0};
    // The call counts as answered although no connection serves it: AX carries the refusal and BX
    // keeps its value.
    ASSERT_TRUE(other.call(regs, bytes));
    EXPECT_EQ(regs.ax, cas::kOtherProtocolAnswer);
    EXPECT_EQ(regs.bx, 2);
    regs = {0xCB00, 2, 3, 0}; // the installation check finds no manager
    EXPECT_FALSE(other.call(regs, bytes));
    regs = {0xCB01, 2, 3, 0};
    ASSERT_TRUE(other.send(regs, bytes));
    // The refused request sent ahead is still owed an answer, and its buffer must come back
    // untouched.
    ASSERT_TRUE(other.receive(regs, bytes));
    EXPECT_EQ(regs.ax, cas::kOtherProtocolAnswer);
    EXPECT_EQ(bytes[0], 1);

    // A program from before versions is refused too: it hears the manager's hello and the end.
    int old = rawConnect(path);
    ASSERT_GE(old, 0);
    // The bytes after the first five are zero, which is why the version reported below is 0.
    const char oldHello[20] = {'C', 'A', 'S', '1', 1};
    ASSERT_EQ(::write(old, oldHello, sizeof oldHello), ssize_t(sizeof oldHello));
    // One byte more than the greeting, so that anything sent after it would show in the count.
    char answer[21];
    EXPECT_EQ(::read(old, answer, sizeof answer), 20);
    EXPECT_EQ(answer[4], 6);
    // The version is 16 bits with the low byte first, at offsets 8 and 9.
    EXPECT_EQ(answer[8] | answer[9] << 8, cas::kProtocolVersion);
    EXPECT_EQ(::read(old, answer, sizeof answer), 0);
    ::close(old);
    EXPECT_EQ(server.refused(), 2);
    EXPECT_EQ(server.refusedVersion(), 0);

    // Everyone else is served as before.
    cas::Connection good;
    ASSERT_TRUE(good.open(path, ""));
    regs = {0xCB00, 2, 3, 0};
    ASSERT_TRUE(good.call(regs, bytes));
    EXPECT_EQ(regs.ax, 5);
}

TEST(Transport, AManagerFromBeforeVersionsIsToldApart) {
    TempDir dir;
    const std::string path = dir.path() + "/cas-203.sock";
    // As such a manager does: it reads a frame of a kind it does not know and hangs up.
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Accepts a single client, takes its 20-byte greeting whole and closes without a word in
    // return.
    std::thread old([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        char hello[20];
        EXPECT_EQ(::read(fd, hello, sizeof hello), ssize_t(sizeof hello));
        ::close(fd);
    });
    cas::Connection c;
    EXPECT_FALSE(c.open(path, ""));
    // Joined before the listener is closed, as the thread uses that descriptor.
    old.join();
    ::close(listener);
    EXPECT_TRUE(c.otherProtocol());
    // No greeting came back, so there is no version to report and 0 stands for that.
    EXPECT_EQ(c.managerProtocol(), 0);
    EXPECT_NE(c.otherProtocolMessage().find("(an older version, this program version"), std::string::npos);
}

} // namespace
