// What the manager keeps: across a clean restart, and across SIGKILL in the middle of stores.
#include "common/cas/phonebook_calls.h"
#include "manager/core/database.h"
#include "manager/tests/e2e.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using e2e::ManagerTest;
using e2e::person;
using e2e::storeEntry;

class Persistence : public ManagerTest {};

TEST_F(Persistence, UsersEntriesSettingsAndClockSurviveARestart) {
    addUser("alice");
    uint16_t id = 0;
    ASSERT_EQ(storeEntry(admin(), person("Kept", cas::kVisibilityShared, "123"), id), 0);
    ASSERT_EQ(admin().setSetting(5, 9), 0);
    cas::CodeListRecord codes{};
    codes.codes[0] = 31;
    ASSERT_EQ(admin().codeList(true, codes), 0);
    cas::Registers regs{0, 0x7FFF, 2031, 0x0304};
    ASSERT_EQ(admin().call(0x0B, regs), 0);
    ASSERT_EQ(casd_.casctl({"switch", "off"}).status, 0);

    // The old connection belongs to the process about to stop; admin() is next used after the
    // start and so reaches the new one.
    admin_.reset();
    ASSERT_TRUE(casd_.stop()) << casd_.log(); // a clean exit, under the sanitizers too
    ASSERT_TRUE(casd_.start()) << casd_.error();

    // The manager was switched off before the stop, and this has to be seen before it is switched
    // on again.
    EXPECT_EQ(admin().installCheck(cas::kStartupRequest), cas::kSwitchedOff);
    ASSERT_EQ(casd_.casctl({"switch", "on"}).status, 0);
    auto alice = connect("alice");
    uint16_t number = 0, rights = 0;
    EXPECT_EQ(alice->loginInfo(number, rights), 0);
    uint16_t session = 0;
    const uint8_t fields[] = {cas::kTagName, cas::kTagFax};
    ASSERT_EQ(alice->openSession(fields, session), 0);
    // The name was stored as "Kept", so the search must ignore case.
    ASSERT_EQ(alice->searchName(session, "kept"), 0);
    casctl::Entry e;
    ASSERT_TRUE(casctl::decodeEntry(alice->reply(), e));
    EXPECT_EQ(e.faxNumber, "123");
    uint16_t value = 0;
    ASSERT_EQ(admin().getSetting(5, value), 0);
    EXPECT_EQ(value, 9);
    ASSERT_EQ(admin().codeList(false, codes), 0);
    EXPECT_EQ(codes.codes[0], 31);
    // The registers are cleared first, so the values checked can only come from the manager.
    regs = {0, 0x7FFF, 0, 0};
    ASSERT_EQ(admin().call(0x0A, regs), 0);
    EXPECT_EQ(regs.cx, 2031);
    EXPECT_EQ(regs.dx, 0x0304);
}

// Stores one at a time, and stores sent many ahead, which the manager commits together: a kill
// in the middle loses none that was answered as stored.
TEST_F(Persistence, SigkillDuringABurstOfStoresLosesNoAcknowledgedEntry) {
    // With 1 each store waits for its answer; with 24 the writer keeps that many under way, and
    // the kill catches unanswered ones.
    for (size_t ahead : {size_t(1), size_t(24)}) {
        SCOPED_TRACE("stores sent ahead: " + std::to_string(ahead));
        // Enough stores that the log has been copied into the database while they went on.
        constexpr size_t kBurst = 1500;
        std::mutex lock;
        std::condition_variable enough;
        // Holds the id and name of each store answered with success. Both threads use it under the
        // lock until the writer has been joined.
        std::vector<std::pair<uint16_t, std::string>> acknowledged;
        // The writer has its own connection and no end of its own: it goes on until the kill makes
        // a send or receive fail.
        std::thread writer([&] {
            cas::Connection client;
            if (!client.open(casd_.socketDirectory() + "/cas-" + std::to_string(casd_.multiplex()) + ".sock", ""))
                return;
            std::deque<std::string> sent;
            for (int i = 0;; ++i) {
                const std::string name = "Burst " + std::to_string(ahead) + "-" + std::to_string(i);
                std::vector<uint8_t> request = casctl::storeRequest(person(name));
                request.resize(cas::kPhonebookBuffer);
                if (!client.send({uint16_t(casd_.multiplex() << 8 | 0x95), 0, 0, 0}, request)) return;
                sent.push_back(name);
                // Only sends until enough stores are under way; from then on each send is followed
                // by one receive.
                if (sent.size() < ahead) continue;
                cas::Registers answer;
                if (!client.receive(answer, {}) || answer.ax != 0) return; // the manager is gone
                std::lock_guard guard(lock);
                // Answers come in the order of the requests, so this one belongs to the oldest
                // name still waiting. BX carries the new id.
                acknowledged.emplace_back(answer.bx, sent.front());
                sent.pop_front();
                if (acknowledged.size() == kBurst) enough.notify_one();
            }
        });
        {
            // The lock is given up at the end of this block, before the join: the writer needs it
            // to record an answer, and holding it would leave both threads waiting. The condition
            // also covers a burst that is complete before the wait begins.
            std::unique_lock guard(lock);
            enough.wait(guard, [&] { return acknowledged.size() >= kBurst; });
        }
        // The writer is still storing at this moment, which is what puts the kill in the middle of
        // the work.
        casd_.kill();
        writer.join();

        {
            // The database is opened directly while no manager runs, and closed again at the end
            // of the block, before the next one starts. SQLite answers the check with the single
            // word "ok" if it finds no damage.
            manager::Database db;
            std::string error;
            ASSERT_TRUE(db.open(casd_.spool() + "/cas.db", error)) << error;
            manager::Statement check = db.prepare("PRAGMA integrity_check");
            ASSERT_TRUE(check.step());
            EXPECT_EQ(check.text(0), "ok");
            check.reset();
        }
        admin_.reset();
        ASSERT_TRUE(casd_.start()) << casd_.error();
        uint16_t session = 0;
        const uint8_t fields[] = {cas::kTagName};
        ASSERT_EQ(admin().openSession(fields, session), 0);
        // Only answered stores are looked up; one that was still under way may be there or not.
        for (const auto& [id, name] : acknowledged) {
            ASSERT_EQ(admin().searchId(session, id), 0) << name;
            casctl::Entry e;
            ASSERT_TRUE(casctl::decodeEntry(admin().reply(), e));
            EXPECT_EQ(e.name, name);
        }
        admin_.reset();
    }
}

// Ids go round: one given up is not handed out again soon, a kill of the manager in between
// or not.
TEST_F(Persistence, AnIdGivenUpIsNotHandedOutAgainAfterAKill) {
    uint16_t first = 0, second = 0, third = 0;
    ASSERT_EQ(storeEntry(admin(), person("First"), first), 0);
    ASSERT_EQ(storeEntry(admin(), person("Second"), second), 0);
    // The id removed is the highest one given out. A manager that went on from the highest id
    // still in use would hand it out again after the restart.
    ASSERT_EQ(admin().remove(0, second), 0);
    admin_.reset();
    casd_.kill();
    ASSERT_TRUE(casd_.start()) << casd_.error();
    ASSERT_EQ(storeEntry(admin(), person("Third"), third), 0);
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
}

} // namespace
