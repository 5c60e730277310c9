// One request on its way through the manager, and what every concern is built on.
#pragma once

#include "host/cas/transport.h"
#include "manager/core/rows.h"
#include "manager/core/spool.h"

#include <functional>
#include <mutex>
#include <string>

namespace manager {

// The manager's lock as whoever calls into a concern holds it, so that long work can let go of it.
struct HeldLock {
    std::unique_lock<std::mutex>* lock = nullptr; // null: nothing to let go of
    std::function<void()> relocked;               // what the holder does once it is taken again
    // Runs `work` with the lock let go. The work must touch no concern: anything read before
    // may have changed when it returns.
    void without(const std::function<void()>& work);
};

struct Call {
    Call(cas::Request& request, cas::Reply& reply) : request(request), reply(reply) {}
    cas::Request& request;
    cas::Reply& reply;
    UserRow user{};           // the caller, for functions that need one
    std::string passwordHash; // ABh: the new password, hashed before the lock was taken
    bool hashFailed = false;

    // Long work on the request's own data (a document drawn in a child process), done with the
    // manager's lock let go so that other requests are served meanwhile (see HeldLock::without).
    void withoutLock(const std::function<void()>& work) { held.without(work); }
    HeldLock held; // set by the dispatch
};

// A concern of the manager: an object over the shared spool and its database. The manager's
// lock is held around every call into one.
class Concern {
protected:
    explicit Concern(Spool& spool) : spool_(spool), db_(spool.db()) {}
    Spool& spool_;
    Database& db_;
};

} // namespace manager
