// Many clients at once, and one that stalls: each connection is served on its own.
#include "manager/tests/e2e.h"
#include "host/cas/transport.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using e2e::ManagerTest;
using e2e::person;
using e2e::storeEntry;
using testsupport::eventually;

class Concurrency : public ManagerTest {
protected:
    // A socket to casd that has said nothing yet.
    int rawConnection() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = casd_.socketDirectory() + "/cas-203.sock";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // A frame header (and `payload`, which may be shorter than `length` says) announcing
    // `announced` descriptors, `descriptors` travelling with it.
    static bool sendFrame(int fd, uint8_t kind, uint8_t al, uint32_t length, const std::string& payload = "",
                          const std::vector<int>& descriptors = {}, size_t announced = 0) {
        std::string frame = "CAS1";
        frame += char(kind);
        frame += char(std::max(announced, descriptors.size()));
        frame.append(2, '\0');
        frame += char(al);
        frame += char(0xCB);
        frame.append(6, '\0');
        for (int i = 0; i < 4; ++i) frame += char(length >> (8 * i));
        frame += payload;
        iovec iov{frame.data(), frame.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
        if (!descriptors.empty()) {
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
        }
        return ::sendmsg(fd, &msg, MSG_NOSIGNAL) == ssize_t(frame.size());
    }
    // The hello of this build; the manager's own hello is taken off the socket, when asked.
    static bool sendHello(int fd, const std::string& user, bool awaitAnswer = true) {
        std::string frame = "CAS1";
        frame += char(6);
        frame.append(3, '\0');
        frame += char(cas::kProtocolVersion & 0xFF);
        frame += char(cas::kProtocolVersion >> 8);
        frame.append(6, '\0');
        for (int i = 0; i < 4; ++i) frame += char(user.size() >> (8 * i));
        frame += user;
        if (::write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) return false;
        if (!awaitAnswer) return true;
        char answer[20];
        return ::read(fd, answer, sizeof answer) == ssize_t(sizeof answer) && answer[4] == 6;
    }

    size_t casdDescriptors() const {
        size_t n = 0;
        if (DIR* d = ::opendir(("/proc/" + std::to_string(casd_.pid()) + "/fd").c_str())) {
            while (::readdir(d)) ++n;
            ::closedir(d);
        }
        return n;
    }
    long casdCpuTicks() const {
        std::ifstream in("/proc/" + std::to_string(casd_.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::stol(field);
            if (i == 15) system = std::stol(field);
        }
        return user + system;
    }
    // casctl status as `user`, and how long it took.
    std::pair<testsupport::RunResult, double> timedStatus(const std::string& user) {
        auto start = std::chrono::steady_clock::now();
        testsupport::RunOptions options;
        options.user = user;
        auto result = casd_.run("casctl", {"status"}, options);
        return {result, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }
    static void allowManyDescriptors() {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
};

TEST_F(Concurrency, SilentFloodsLeaveOtherUsersServed) {
    addUser("ann");
    addUser("bob");
    allowManyDescriptors();
    const struct {
        const char* what;
        std::optional<std::string> hello;
    } floods[] = {{"before the hello", std::nullopt}, {"a user with an account", "ann"}, {"no account", "nobody"}};
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.what);
        std::vector<int> silent;
        for (int i = 0; i < 1000; ++i) {
            silent.push_back(rawConnection());
            if (flood.hello) sendHello(silent.back(), *flood.hello);
        }
        auto [status, seconds] = timedStatus("bob");
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_LT(seconds, 1.0);
        if (flood.hello && *flood.hello == "ann") {
            // Ann has all her connections: she hears why she is refused.
            auto refused = timedStatus("ann");
            EXPECT_EQ(refused.first.status, 1);
            EXPECT_NE(refused.first.err.find("the fax manager is busy"), std::string::npos) << refused.first.err;
        }
        for (int fd : silent) ::close(fd);
    }
    EXPECT_EQ(timedStatus("ann").first.status, 0);
}

TEST_F(Concurrency, DescriptorFloodsAreClosedOnTimeAndLeaveTheManagerIdle) {
    addUser("ann");
    allowManyDescriptors();
    const size_t baseline = casdDescriptors();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Descriptors a frame brings unasked are never let in, and end the connection: for a
    // function that takes none, and for a submission, which is to send them once told to.
    auto ends = [](int fd) {
        char byte[64];
        ssize_t n;
        while ((n = ::read(fd, byte, sizeof byte)) > 0) {
        }
        return n == 0;
    };
    for (uint8_t al : {0x00, 0x01}) {
        int greedy = rawConnection();
        sendHello(greedy, "ann");
        ASSERT_TRUE(sendFrame(greedy, 2, al, 0, "", std::vector<int>(200, null)));
        EXPECT_TRUE(ends(greedy));
        EXPECT_LE(casdDescriptors(), baseline + 1);
        ::close(greedy);
    }
    // More than the function takes is refused before any is asked for.
    int greedy = rawConnection();
    sendHello(greedy, "ann");
    ASSERT_TRUE(sendFrame(greedy, 2, 0x00, 0, "", {}, 5));
    EXPECT_TRUE(ends(greedy));
    ::close(greedy);

    // Submissions that never send the rest of the frame, or never the descriptors they were
    // told to send: casd waits for them holding nothing but the connections.
    std::vector<int> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(rawConnection());
        sendHello(stalled.back(), "ann");
        const bool whole = i % 2 == 0;
        ASSERT_TRUE(sendFrame(stalled.back(), 2, 0x01, whole ? 0 : 64, "", {}, 200));
        if (whole) {
            char told[20];
            ASSERT_EQ(::read(stalled.back(), told, sizeof told), ssize_t(sizeof told));
            EXPECT_EQ(told[4], 5); // go
        }
    }
    EXPECT_LE(casdDescriptors(), baseline + 21);
    const long ticks = casdCpuTicks();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(timedStatus("").first.status, 0);
    // The frame deadline ends every one of them.
    EXPECT_TRUE(eventually([&] { return casdDescriptors() <= baseline + 1; }, 5)) << casdDescriptors();
    for (int fd : stalled) EXPECT_TRUE(ends(fd));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The casctl call above costs a little; waiting costs nothing.
    EXPECT_LT(double(casdCpuTicks() - ticks), 0.1 * seconds * double(::sysconf(_SC_CLK_TCK))) << seconds;

    for (int fd : stalled) ::close(fd);
    ::close(null);
}

TEST_F(Concurrency, ClientsStoreSideBySideWhileOneStalls) {
    // A client that sends half a request and then nothing.
    int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = casd_.socketDirectory() + "/cas-203.sock";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char half[] = "CAS1\x06\x00\x00\x00";
    ASSERT_EQ(::write(stalled, half, 8), 8);

    constexpr int kClients = 8, kEach = 40;
    std::vector<std::thread> threads;
    std::vector<int> stored(kClients, 0);
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            auto client = connect();
            for (int i = 0; i < kEach; ++i) {
                uint16_t id = 0;
                if (storeEntry(
                        *client,
                        person("C" + std::to_string(c) + " " + std::to_string(i), cas::kVisibilityShared),
                        id) == 0)
                    ++stored[c];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(stored[c], kEach) << c;

    auto count = casd_.casctl({"--json", "status"});
    EXPECT_NE(count.out.find("\"entries\":" + std::to_string(kClients * kEach)), std::string::npos)
        << count.out;
    ::close(stalled);
}

TEST_F(Concurrency, OutOfDescriptorsTheManagerPausesAndRecovers) {
    addUser("ann");
    allowManyDescriptors();
    // casd's own limit brought down to a little above what it uses.
    const size_t baseline = casdDescriptors();
    rlimit files{};
    ASSERT_EQ(::prlimit(casd_.pid(), RLIMIT_NOFILE, nullptr, &files), 0);
    rlimit tight = files;
    tight.rlim_cur = baseline + 16;
    ASSERT_EQ(::prlimit(casd_.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<int> held;
    for (int i = 0; i < 30; ++i) {
        held.push_back(rawConnection());
        sendHello(held.back(), "ann", false); // most are never accepted
    }
    EXPECT_TRUE(eventually([&] { return casdDescriptors() >= baseline + 14; })) << casdDescriptors();
    // Accept fails now for every waiting peer; it must not try again at once.
    const long ticks = casdCpuTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(double(casdCpuTicks() - ticks), 0.1 * 1.5 * double(::sysconf(_SC_CLK_TCK)));

    for (int fd : held) ::close(fd);
    ASSERT_EQ(::prlimit(casd_.pid(), RLIMIT_NOFILE, &files, nullptr), 0);
    EXPECT_TRUE(eventually([&] { return timedStatus("").first.status == 0; }));
}

} // namespace
