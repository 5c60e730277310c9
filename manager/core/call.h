// One request on its way through the manager (internal to manager_core).
#pragma once

#include "manager/core/manager.h"

namespace manager {

struct Manager::Call {
    Call(cas::Request& request, cas::Reply& reply) : request(request), reply(reply) {}
    cas::Request& request;
    cas::Reply& reply;
    UserRow user{};           // the caller, for functions that need one
    std::string passwordHash; // ABh: the new password, hashed before the lock was taken
    bool hashFailed = false;
};

} // namespace manager
