// The fax manager stand-in: the request dispatch in front of one object per concern (users,
// phonebook, queues, simulated hardware, printing) over the shared spool. `handle` is safe to
// call from many connection threads at once: one lock is held around each request.
#pragma once

#include "host/cas/transport.h"
#include "manager/core/phonebook.h"
#include "manager/core/printing.h"
#include "manager/core/queues.h"
#include "manager/core/simulation.h"
#include "manager/core/spool.h"
#include "manager/core/users.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>
#include <thread>

namespace manager {

class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Opens the spool, creating it on first use, and puts back the calls a stop cut off.
    bool open(const Options& options, std::string& error);
    cas::Reply handle(cas::Request& request);
    // Requests of one connection that came back to back: one reply each, in order.
    std::vector<cas::Reply> handleTogether(std::vector<cas::Request>& requests);
    // For the transport's admission: the account a peer speaks for (0: none), and the most
    // descriptors a request for function `al` needs.
    uint64_t accountOf(uint32_t uid, std::string_view claimedUser);
    static size_t descriptorLimit(uint8_t al);
    // Forgets what belonged to a connection that ended (its phonebook sessions among it).
    void connectionClosed(uint64_t connection);

    void onLog(std::function<void(std::string_view)> log) { spool_.onLog(std::move(log)); }
    void onConnectionCount(std::function<size_t()> count) { connectionCount_ = std::move(count); }

    // With a real clock: runs the simulated hardware in the background until destroyed.
    void startClock();

    // For the crash tests, which make its steps fail; callers hold no lock.
    Database& database() { return spool_.db(); }

private:
    // `guard` holds the manager's lock, or is taken once the request has been prepared.
    cas::Reply handle(cas::Request& request, std::unique_lock<std::mutex>& guard);
    struct Function {
        uint8_t al;
        int16_t (*fn)(Manager&, Call&);
        unsigned flags;
    };
    static const Function* findFunction(uint8_t al);
    static const Function kFunctions[];

    // The server's own facts: installation, External Data Block, clock, settings, boards, status.
    int16_t fnInstallCheck(Call&);
    int16_t fnExternalData(Call&);
    int16_t fnGetDate(Call&);
    int16_t fnSetDate(Call&);
    int16_t fnGetTime(Call&);
    int16_t fnSetTime(Call&);
    int16_t fnServerInfo(Call&);
    int16_t fnBoardStatus(Call&);
    int16_t fnGetSetting(Call&);
    int16_t fnSetSetting(Call&);
    int16_t fnBoardMode(Call&);
    int16_t fnCodeList(Call&);
    int16_t fnStatus(Call&);
    int16_t fnSwitch(Call&);
    int16_t fnStop(Call&);
    int16_t fnAdvanceClock(Call&);

    std::mutex lock_;
    Spool spool_;
    Database& db_ = spool_.db();
    Phonebook phonebook_{spool_};
    Users users_{spool_, phonebook_};
    Simulation simulation_{spool_, queues_, users_};
    Queues queues_{spool_, simulation_, printing_};
    Printing printing_{spool_, queues_, simulation_};
    std::thread clock_;
    std::condition_variable clockWake_;
    bool stopping_ = false;
    std::function<size_t()> connectionCount_;
};

} // namespace manager
