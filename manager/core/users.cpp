// Users: ABh to B0h, and the private E2h and E3h.
#include "manager/core/users.h"
#include "common/cas/records.h"
#include "manager/core/errors.h"
#include "manager/core/phonebook.h"
#include "manager/core/private_functions.h"
#include "manager/core/requests.h"
#include "manager/core/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace manager {

namespace {

// Column order is a contract with readUser, which picks the values by index: number is 0 and
// is_template is 10. A column added or moved here must be moved there too, because every SELECT of
// whole users is built from this list.
constexpr const char* kUserColumns =
    "number, name, display, password, rights, send_boards, receive_boards, created, "
    "last_login, disabled, is_template";

// Reads the row the statement now stands on, so step() must have delivered one. It fits only
// statements that select kUserColumns in that order.
UserRow readUser(const Statement& s) {
    UserRow u;
    u.number = int(s.integer(0));
    u.name = s.text(1);
    u.display = s.text(2);
    u.passwordHash = s.text(3);
    u.rights = uint16_t(s.integer(4));
    u.sendBoards = uint16_t(s.integer(5));
    u.receiveBoards = uint16_t(s.integer(6));
    u.created = int(s.integer(7));
    u.lastLogin = int(s.integer(8));
    u.disabled = s.integer(9) != 0;
    u.isTemplate = s.integer(10) != 0;
    return u;
}

// Splits the packed date by division: 20240315 gives year 2024, month 202403 % 100 = 3 and day 15.
// A date of 0 leaves all three fields 0.
void setDate(cas::DateRecord& record, int yyyymmdd) {
    record.year = uint16_t(yyyymmdd / 10000);
    record.month = uint8_t(yyyymmdd / 100 % 100);
    record.day = uint8_t(yyyymmdd % 100);
}

// Refuses the empty name and any byte below 0x20. The cast matters: where char is signed, a byte
// such as 0xE4 would be negative and wrongly count as a control character.
bool validUserName(const std::string& name) {
    if (name.empty()) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

} // namespace

// ---- Identity -------------------------------------------------------------------------------------

std::string Users::callerName(uint32_t uid, std::string_view claimedUser) const {
    // A claimed name counts only while testIdentities is on and the claim is not empty; otherwise
    // the name comes from the uid alone, and is empty when the uid has none.
    return spool_.options().testIdentities && !claimedUser.empty() ? std::string(claimedUser) : loginName(uid);
}

// Answers 0 when there is no usable account: no name, no user of exactly that name, the template,
// or a disabled one. Unlike identify it reads the database on each call and caches nothing.
int Users::accountOf(uint32_t uid, std::string_view claimedUser) {
    std::string name = callerName(uid, claimedUser);
    std::optional<UserRow> found = name.empty() ? std::nullopt : userByName(name, true);
    return found && !found->isTemplate && !found->disabled ? found->number : 0;
}

// Resolves the name once per connection and keeps it in callers_, so a different claim in a later
// request on the same connection has no effect. `user` is written only on success.
int16_t Users::identify(const cas::Request& request, UserRow& user) {
    auto known = callers_.find(request.connection);
    if (known == callers_.end()) {
        Caller caller;
        caller.name = callerName(request.peerUid, request.claimedUser);
        known = callers_.emplace(request.connection, std::move(caller)).first;
    }
    Caller& caller = known->second;
    // An empty name is cached like any other, so such a connection goes on being refused without a
    // second lookup.
    if (caller.name.empty()) return kErrUnknownUser;
    // The account as last read, unless a user was written since.
    if (caller.version != version_ || !caller.account) {
        // Also runs when the last lookup found nothing, so an account created later is picked up.
        // A disabled account does stay cached, and is read again only once version_ moves.
        caller.account = userByName(caller.name, true);
        caller.version = version_;
    }
    const std::optional<UserRow>& found = caller.account;
    if (!found || found->isTemplate) return kErrUnknownUser;
    if (found->disabled) return kErrAccountDisabled;
    user = *found;
    return 0;
}

// Finds disabled users and the template as well; callers that must not touch those test the flags
// themselves.
std::optional<UserRow> Users::userByNumber(int number) {
    static const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE number = ?1";
    Statement s = db_.prepare(sql);
    s.bind(1, number);
    return firstRow(s, readUser);
}

std::optional<UserRow> Users::userByName(std::string_view name, bool exactCase) {
    // An identity must match its login name exactly; names are unique regardless of case.
    static const std::string exact = std::string("SELECT ") + kUserColumns +
                                     " FROM users WHERE name = ?1 COLLATE BINARY",
                             anyCase = std::string("SELECT ") + kUserColumns + " FROM users WHERE name = ?1";
    // With "Anna" stored, "anna" finds her only when exactCase is false. That form is the one for
    // spotting name clashes, the exact one for identities.
    Statement s = db_.prepare(exactCase ? exact : anyCase);
    s.bind(1, name);
    return firstRow(s, readUser);
}

// Filters on the disabled flag alone. The order by name, with the number to break ties, is what
// fnFindUser means by first and fnReadUser by neighbour.
std::vector<UserRow> Users::listedUsers() {
    Statement s = db_.prepare(std::string("SELECT ") + kUserColumns +
                              " FROM users WHERE disabled = 0 ORDER BY name, number");
    std::vector<UserRow> users;
    while (s.step()) users.push_back(readUser(s));
    return users;
}

// Callers refuse a change when this is 1 or less, since the one account counted is then the one
// they are about to change. Without a result row the count is 0, which also refuses.
int Users::enabledAdministrators() {
    Statement s = db_.prepare(
        "SELECT COUNT(*) FROM users WHERE disabled = 0 AND is_template = 0 AND (rights & 16) != 0");
    int n = s.step() ? int(s.integer(0)) : 0;
    return n;
}

// Builds the whole record from zeros and copies it over the start of `out`, which must have room
// for all of it. Mask 1 carries the send boards and mask 2 the receive boards.
void Users::fillUserRecord(const UserRow& user, std::span<uint8_t> out) {
    cas::UserRecord r{};
    cas::setField(r.userName, user.name);
    r.userNumber = uint16_t(user.number);
    r.boardMask2 = user.receiveBoards;
    r.boardMask1 = user.sendBoards;
    r.rights = user.rights;
    // The password never leaves the manager: the field reads as zeros.
    setDate(r.firstDate, user.created);
    setDate(r.secondDate, user.lastLogin);
    cas::setField(r.displayName, user.display);
    auto bytes = cas::recordBytes(r);
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

// Marks users as changed twice over: version_ makes identify read its cached accounts again, and
// the stored stamp counts on in 16 bits, 65535 being followed by 0. Call it inside the transaction
// of the change, so that a rollback takes the stamp back; version_ stays raised then, which costs
// only an extra read.
bool Users::bumpUserStamp() {
    ++version_;
    int64_t stamp = db_.meta("user_stamp").value_or(0);
    return db_.setMeta("user_stamp", (stamp + 1) & 0xFFFF);
}

// ABh: create (user number 0) or change a user.
int16_t Users::fnWriteUser(Call& call) {
    cas::UserRecord in{};
    cas::loadRecord(call.request.buffer, in);
    std::span<const uint8_t> raw(call.request.buffer);
    std::optional<std::string> name = recordText(raw.subspan(offsetof(cas::UserRecord, userName), 80));
    std::optional<std::string> display = recordText(raw.subspan(offsetof(cas::UserRecord, displayName), 80));
    // Decoded only to reject a malformed field. What gets stored is call.passwordHash, not this
    // text.
    std::optional<std::string> password = recordText(raw.subspan(offsetof(cas::UserRecord, password), 16));
    if (!display || !password) return kErrMalformed;
    if (!name || !validUserName(*name)) return kErrBadUserName;
    // Tested before any write, so a hash that could not be made is neither stored nor taken for
    // the empty one that means "keep the password".
    if (call.hashFailed) return kErrManagerFailure;
    const int number = in.userNumber.get();
    // Undefined bits are dropped first, so they are never stored and do not count as a difference
    // when the rights are compared below.
    const uint16_t rights = in.rights.get() & kRightsDefined;
    const UserRow& caller = call.user;

    // Opened before the checks, so that they and the write belong to one transaction. The early
    // returns below leave it uncommitted.
    Transaction t(db_);
    if (!t.ok()) return spool_.failed();
    // The fields a write sets, as ?2 to ?7 of both the insert and the update.
    auto bindAccount = [&](Statement& statement) -> Statement& {
        // Parameter ?1, the number, is left to the caller. The statement is handed back so that
        // more binds and run() can be chained on it.
        return statement.bind(2, *name)
            .bind(3, *display)
            .bind(4, rights)
            .bind(5, in.boardMask1.get())
            .bind(6, in.boardMask2.get())
            .bind(7, call.passwordHash);
    };
    if (number == 0) {
        if (!caller.admin()) return kErrAccessDenied;
        if (userByName(*name, false)) return kErrUserExists;
        // Numbers come from a counter rather than from the highest one in use, so a deleted user's
        // number does not come back. The counter moves in the same transaction as the insert;
        // 32767 is the last number given out.
        int64_t next = db_.meta("next_user").value_or(1);
        if (next > 0x7FFF) return kErrBadValue;
        bool ok = db_.setMeta("next_user", next + 1) &&
                  bindAccount(db_.prepare("INSERT INTO users(number, name, display, rights, send_boards, "
                                          "receive_boards, password, created) "
                                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                                  .bind(1, next))
                      .bind(8, spool_.today())
                      .run() &&
                  bumpUserStamp();
        if (!ok || !t.commit()) return spool_.failed();
        spool_.log("user " + *name + " created by " + caller.name);
        fillUserRecord(*userByNumber(int(next)), call.reply.buffer);
        return 0;
    }

    std::optional<UserRow> old = userByNumber(number);
    if (!old) return kErrNoSuchUser;
    if (!caller.admin()) {
        // Compares the name by exact case, so for a non-administrator even a change from "anna" to
        // "Anna" counts as a change to the account.
        const bool sameAccount = *name == old->name && rights == old->rights &&
                                 in.boardMask1.get() == old->sendBoards &&
                                 in.boardMask2.get() == old->receiveBoards;
        // Confirming another user's properties unchanged is no change at all.
        if (number != caller.number && sameAccount && *display == old->display && call.passwordHash.empty()) {
            fillUserRecord(*old, call.reply.buffer);
            return 0;
        }
        // Users may change their own display name and password, nothing else.
        if (number != caller.number || !sameAccount) return kErrAccessDenied;
    }
    // A match with the user's own number is no clash, which lets an administrator change just the
    // case of a name.
    if (std::optional<UserRow> other = userByName(*name, false); other && other->number != number)
        return kErrUserExists;
    // Only taking the right from an enabled, ordinary administrator can lower the count, so the
    // other cases skip the query.
    if (old->admin() && !(rights & kRightAdministrator) && !old->disabled && !old->isTemplate &&
        enabledAdministrators() <= 1)
        return kErrLastAdministrator;
    // An empty hash keeps the stored password, so the other fields can be changed without sending
    // it again.
    bool ok =
        bindAccount(db_.prepare("UPDATE users SET name = ?2, display = ?3, rights = ?4, send_boards = ?5, "
                                "receive_boards = ?6, "
                                "password = CASE WHEN ?7 = '' THEN password ELSE ?7 END "
                                "WHERE number = ?1")
                        .bind(1, number))
            .run() &&
        bumpUserStamp();
    if (!ok || !t.commit()) return spool_.failed();
    if (caller.number != number) spool_.log("user " + old->name + " changed by " + caller.name);
    // Read again after the commit, so the reply shows the stored row, including the dates this
    // call does not set.
    fillUserRecord(*userByNumber(number), call.reply.buffer);
    return 0;
}

// ACh: 0xFF00 finds the name itself, else points CX at the first name that begins with the text;
// 0xFF01 finds the first name that holds the text anywhere.
int16_t Users::fnFindUser(Call& call) {
    const uint16_t mode = call.request.regs.cx;
    if (mode != 0xFF00 && mode != 0xFF01) return kErrBadValue;
    std::optional<std::string> text = recordText(std::span<const uint8_t>(call.request.buffer).first(80));
    if (!text) return kErrMalformed;
    const std::string key = folded(*text);
    // CX starts as the mode sent in, so on a miss it comes back unchanged unless the prefix search
    // below puts a number there.
    call.reply.regs.cx = mode;
    // An empty key would be a prefix of every name and contained in each, so it must stop here.
    if (key.empty()) return kErrNoSuchUser;
    const std::vector<UserRow> users = listedUsers();
    if (mode == 0xFF00) {
        for (const UserRow& u : users)
            if (folded(u.name) == key) {
                fillUserRecord(u, call.reply.buffer);
                call.reply.regs.cx = uint16_t(u.number);
                return 0;
            }
        // A prefix hit is only a hint: with "Anna" listed, "an" puts her number in CX, yet the
        // call still answers kErrNoSuchUser and fills no record.
        for (const UserRow& u : users)
            if (folded(u.name).starts_with(key)) {
                call.reply.regs.cx = uint16_t(u.number);
                break;
            }
        return kErrNoSuchUser;
    }
    for (const UserRow& u : users)
        if (folded(u.name).find(key) != std::string::npos) {
            fillUserRecord(u, call.reply.buffer);
            call.reply.regs.cx = uint16_t(u.number);
            return 0;
        }
    return kErrNoSuchUser;
}

// ADh: the record of user BX (0 = the first, FFFFh = the last) and its neighbour in direction CL.
int16_t Users::fnReadUser(Call& call) {
    const uint16_t wanted = call.request.regs.bx;
    const uint8_t direction = call.request.regs.cx & 0xFF;
    if (direction > 1) return kErrBadValue;
    const std::vector<UserRow> users = listedUsers();
    if (users.empty()) return kErrNoSuchUser;
    size_t at = 0;
    if (wanted == 0) {
        at = 0;
    } else if (wanted == 0xFFFF) {
        at = users.size() - 1;
    } else {
        auto it =
            std::find_if(users.begin(), users.end(), [&](const UserRow& u) { return u.number == wanted; });
        if (it == users.end()) return kErrNoSuchUser;
        at = size_t(it - users.begin());
    }
    fillUserRecord(users[at], call.reply.buffer);
    // Neighbours follow the name order, not the numbers. If the list runs 5, 2, 9, then BX = 2
    // gives CX = 9 for direction 0 and 5 for direction 1. CX = 0 means the list ends there.
    uint16_t neighbour = 0;
    if (direction == 0 && at + 1 < users.size()) neighbour = uint16_t(users[at + 1].number);
    if (direction == 1 && at > 0) neighbour = uint16_t(users[at - 1].number);
    call.reply.regs.cx = neighbour;
    return 0;
}

int16_t Users::fnDeleteUser(Call& call) {
    if (!call.user.admin()) return kErrAccessDenied;
    std::optional<UserRow> user = userByNumber(call.request.regs.bx);
    if (!user) return kErrNoSuchUser;
    if (user->isTemplate) return kErrTemplateUser;
    // A disabled administrator is not in the count, so deleting one cannot remove the last and
    // needs no check.
    if (user->admin() && !user->disabled && enabledAdministrators() <= 1) return kErrLastAdministrator;
    Transaction t(db_);
    // Private entries die with their owner; shared and public ones stay, changeable by
    // administrators (user numbers are never given out twice).
    bool ok =
        t.ok() &&
        db_.prepare("DELETE FROM entries WHERE owner = ?1 AND visibility = 0").bind(1, user->number).run() &&
        db_.prepare("DELETE FROM users WHERE number = ?1").bind(1, user->number).run() && bumpUserStamp();
    if (!ok || !t.commit()) return spool_.failed();
    // Told only after the commit, because the delete may have removed entries of the phone book.
    phonebook_.changed();
    spool_.log("user " + user->name + " deleted by " + call.user.name);
    return 0;
}

// AFh disables an account: it no longer logs in and leaves the user list.
int16_t Users::fnUserCommand(Call& call) {
    if (!call.user.admin()) return kErrAccessDenied;
    std::optional<UserRow> user = userByNumber(call.request.regs.bx);
    // An account already disabled is answered like a missing one, so the administrator check below
    // needs no test for it.
    if (!user || user->disabled) return kErrNoSuchUser;
    if (user->isTemplate) return kErrTemplateUser;
    if (user->admin() && enabledAdministrators() <= 1) return kErrLastAdministrator;
    Transaction t(db_);
    bool ok = t.ok() &&
              db_.prepare("UPDATE users SET disabled = 1 WHERE number = ?1").bind(1, user->number).run() &&
              bumpUserStamp();
    if (!ok || !t.commit()) return spool_.failed();
    spool_.log("user " + user->name + " disabled by " + call.user.name);
    return 0;
}

int16_t Users::fnLoginInfo(Call& call) {
    // Raised without the stored stamp: identify reads the row again and sees the new login date,
    // while user_stamp does not move for a mere login.
    ++version_;
    if (!db_.prepare("UPDATE users SET last_login = ?2 WHERE number = ?1")
             .bind(1, call.user.number)
             .bind(2, spool_.today())
             .run())
        return spool_.failed();
    call.reply.regs.bx = uint16_t(call.user.number);
    call.reply.regs.cx = call.user.rights;
    call.reply.regs.dx = 0;
    return 0;
}

// Walks all users by number, disabled ones and the template included, and reports those two states
// in DX. BX = 0 starts at the lowest number.
int16_t Users::fnReadAnyUser(Call& call) {
    if (call.request.buffer.size() < sizeof(cas::UserRecord)) return kErrMalformed;
    Statement s = db_.prepare(std::string("SELECT ") + kUserColumns +
                              " FROM users WHERE number >= ?1 ORDER BY number LIMIT 2");
    // The query fetches the wanted row and the one after it. With numbers 1, 4 and 7, BX = 4
    // yields 4 and CX = 7, and BX = 7 yields CX = 0. BX = 5 finds 7 first, which is not the number
    // asked for, so it fails.
    s.bind(1, std::max<int>(1, call.request.regs.bx));
    std::vector<UserRow> found;
    while (s.step()) found.push_back(readUser(s));
    if (found.empty() || (call.request.regs.bx != 0 && found[0].number != call.request.regs.bx))
        return kErrNoSuchUser;
    fillUserRecord(found[0], call.reply.buffer);
    call.reply.regs.cx = found.size() > 1 ? uint16_t(found[1].number) : 0;
    call.reply.regs.dx =
        uint16_t((found[0].disabled ? kUserFlagDisabled : 0) | (found[0].isTemplate ? kUserFlagTemplate : 0));
    return 0;
}

int16_t Users::fnEnableUser(Call& call) {
    std::optional<UserRow> user = userByNumber(call.request.regs.bx);
    if (!user) return kErrNoSuchUser;
    // Enabling an enabled account succeeds without a write, a new stamp or a log line.
    if (!user->disabled) return 0;
    Transaction t(db_);
    // The bump is needed for connections already open: identify may hold the account cached as
    // disabled and would go on refusing it.
    bool ok = t.ok() &&
              db_.prepare("UPDATE users SET disabled = 0 WHERE number = ?1").bind(1, user->number).run() &&
              bumpUserStamp();
    if (!ok || !t.commit()) return spool_.failed();
    spool_.log("user " + user->name + " enabled by " + call.user.name);
    return 0;
}

} // namespace manager
