// One request on its way through the manager, and what every concern is built on.
#pragma once

#include "host/cas/transport.h"
#include "manager/core/rows.h"
#include "manager/core/spool.h"

#include <string>

namespace manager {

struct Call {
    Call(cas::Request& request, cas::Reply& reply) : request(request), reply(reply) {}
    cas::Request& request;
    cas::Reply& reply;
    UserRow user{};           // the caller, for functions that need one
    std::string passwordHash; // ABh: the new password, hashed before the lock was taken
    bool hashFailed = false;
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
