// Many clients at once, and one that stalls: each connection is served on its own.
#include "manager/tests/e2e.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using e2e::ManagerTest;
using e2e::person;
using e2e::storeEntry;

class Concurrency : public ManagerTest {};

TEST_F(Concurrency, ClientsStoreSideBySideWhileOneStalls) {
    // A client that sends half a request and then nothing.
    int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = casd_.socketDirectory() + "/cas-203.sock";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char half[] = "CAS1\x01\x00\x00\x00";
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

} // namespace
