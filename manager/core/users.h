// The CAS users: who a caller is, and ABh to B0h, E2h and E3h.
#pragma once

#include "manager/core/call.h"

#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace manager {

class Phonebook;

class Users : Concern {
public:
    Users(Spool& spool, Phonebook& phonebook) : Concern(spool), phonebook_(phonebook) {}

    // The CAS user a request comes from; 0 or the code that refuses it.
    int16_t identify(const cas::Request& request, UserRow& user);
    // The number of the enabled account a peer speaks for; 0 when it has none.
    int accountOf(uint32_t uid, std::string_view claimedUser);
    void connectionClosed(uint64_t connection) { callers_.erase(connection); }
    std::optional<UserRow> userByNumber(int number);

    int16_t fnWriteUser(Call&);
    int16_t fnFindUser(Call&);
    int16_t fnReadUser(Call&);
    int16_t fnDeleteUser(Call&);
    int16_t fnUserCommand(Call&);
    int16_t fnLoginInfo(Call&);
    int16_t fnReadAnyUser(Call&);
    int16_t fnEnableUser(Call&);

private:
    std::optional<UserRow> userByName(std::string_view name, bool exactCase);
    std::string callerName(uint32_t uid, std::string_view claimedUser) const;
    std::vector<UserRow> listedUsers(); // enabled, in list order
    int enabledAdministrators();
    void fillUserRecord(const UserRow& user, std::span<uint8_t> record);
    [[nodiscard]] bool bumpUserStamp();

    // Who is on a connection: the login name, and the account as read at `version`.
    struct Caller {
        std::string name;
        std::optional<UserRow> account;
        uint64_t version = 0;
    };

    Phonebook& phonebook_;
    std::map<uint64_t, Caller> callers_;
    uint64_t version_ = 1; // counts the writes to users
};

} // namespace manager
