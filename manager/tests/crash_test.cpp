// The manager under a failing disk: every database step of a whole send and receive is made to
// fail once, in turn. After each failure the spool must hold together, and once the fault is
// gone the calls end exactly as they do without it.
#include "manager/casctl/client.h"
#include "manager/core/database.h"
#include "manager/core/manager.h"
#include "manager/core/private_functions.h"
#include "manager/tests/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using manager::Database;
using manager::Statement;

constexpr int kMaxAdvances = 80;

// What the spool says once the calls are over; equal with and without a fault.
struct Outcome {
    std::vector<std::string> events; // queue, type, status, pages of every event, in handle order
    int64_t pagesSent = 0, pagesReceived = 0, incoming = 0;
    std::string boards;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
    for (const std::string& e : o.events) *out << "[" << e << "] ";
    *out << "sent " << o.pagesSent << " received " << o.pagesReceived << " incoming " << o.incoming
         << " boards " << o.boards;
}

class Spool {
public:
    explicit Spool(const std::string& dir) : dir_(dir) {
        manager::Options options;
        options.spool = dir;
        options.clock = manager::ClockMode::Virtual;
        std::string error;
        opened_ = manager_.open(options, error) && reader_.open(dir + "/cas.db", error);
        EXPECT_TRUE(opened_) << error;
    }

    manager::Manager& manager() { return manager_; }
    Database& database() { return manager_.database(); }

    int16_t call(uint8_t al, cas::Registers regs, std::vector<uint8_t> buffer = {},
                 std::vector<int> descriptors = {}) {
        cas::Request request;
        regs.ax = uint16_t(0xCB00 | al);
        request.regs = regs;
        request.buffer = std::move(buffer);
        request.descriptors = descriptors;
        request.connection = 1;
        request.peerUid = ::geteuid();
        const cas::Reply reply = manager_.handle(request);
        for (int fd : descriptors) ::close(fd);
        if (reply.descriptor >= 0) ::close(reply.descriptor);
        return int16_t(reply.regs.ax);
    }

    // A client whose request the manager could not carry out tries again.
    void submit(const std::string& control, const std::string& document) {
        int16_t rc = 0;
        for (int tries = 0; tries < 3; ++tries) {
            rc = call(0x01, {}, {}, {::open(control.c_str(), O_RDONLY), ::open(document.c_str(), O_RDONLY)});
            if (rc > 0) return;
            expectConsistent("after a refused submission");
        }
        ADD_FAILURE() << "submission refused with " << rc;
    }
    void incomingCall(const std::string& from, const std::string& document) {
        manager::IncomingRecord r{};
        cas::setField(r.from, from);
        const auto bytes = cas::recordBytes(r);
        int16_t rc = 0;
        for (int tries = 0; tries < 3; ++tries) {
            rc = call(manager::kFnIncomingCall, {}, {bytes.begin(), bytes.end()},
                      {::open(document.c_str(), O_RDONLY)});
            if (rc == 0) return;
            expectConsistent("after a refused call");
        }
        ADD_FAILURE() << "incoming call refused with " << rc;
    }
    void advance(uint16_t seconds) { call(manager::kFnAdvanceClock, {0, 0, 0, seconds}); }

    // Rows of the spool that make no sense together, and document files that nothing names or
    // that are missing.
    void expectConsistent(const std::string& when) {
        Database& db = reader_;
        std::set<std::string> named, present;
        for (Statement s = db.prepare("SELECT file FROM documents"); s.step();) named.insert(s.text(0));
        if (DIR* d = ::opendir((dir_ + "/docs").c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') present.insert(e->d_name);
            ::closedir(d);
        }
        EXPECT_EQ(named, present) << when;
        Statement keys = db.prepare("PRAGMA foreign_key_check");
        EXPECT_FALSE(keys.step()) << when << ": a row names what is not there";
        // A fax that arrived is in the receive queue and in the log, and counted, all at once.
        const int64_t received = count(db, "SELECT COUNT(*) FROM events WHERE queue = 1");
        EXPECT_EQ(received, count(db, "SELECT COUNT(*) FROM events WHERE queue = 2 AND type = 1")) << when;
        EXPECT_EQ(counter(db, "pages_received"),
                  count(db, "SELECT COALESCE(SUM(d.pages), 0) FROM events e JOIN event_files f ON "
                            "f.handle = e.handle JOIN documents d ON d.id = f.document WHERE e.queue = 1"))
            << when;
        // The send is not yet taken, waiting or under way, or in the log with its pages counted.
        EXPECT_LE(count(db, "SELECT COUNT(*) FROM events WHERE type = 0"), 1) << when;
        const bool sent =
            count(db, "SELECT COUNT(*) FROM events WHERE type = 0 AND queue = 2 AND status = 3") == 1;
        EXPECT_EQ(counter(db, "pages_sent") != 0, sent) << when;
    }

    bool done() {
        Outcome o = outcome();
        return o.incoming == 0 && o.boards == "II" && o.pagesSent > 0 &&
               std::count_if(o.events.begin(), o.events.end(),
                             [](const std::string& e) { return e[0] == '1'; }) == 2;
    }

    Outcome outcome() {
        Outcome o;
        Database& db = reader_;
        for (Statement s = db.prepare("SELECT queue, type, status, (SELECT COALESCE(SUM(d.pages), 0) FROM "
                                      "event_files f JOIN documents d ON d.id = f.document WHERE f.handle = "
                                      "e.handle) FROM events e ORDER BY handle");
             s.step();)
            o.events.push_back(s.text(0) + " " + s.text(1) + " " + s.text(2) + " " + s.text(3));
        o.pagesSent = counter(db, "pages_sent");
        o.pagesReceived = counter(db, "pages_received");
        o.incoming = count(db, "SELECT COUNT(*) FROM incoming");
        for (Statement s = db.prepare("SELECT state FROM boards ORDER BY number"); s.step();)
            o.boards += s.text(0);
        return o;
    }

    bool opened() const { return opened_; }

private:
    static int64_t count(Database& db, const char* sql) {
        return manager::firstRow(db.prepare(sql), [](const Statement& s) { return s.integer(0); })
            .value_or(-1);
    }
    static int64_t counter(Database& db, const char* name) {
        return manager::firstRow(db.prepare("SELECT value FROM counters WHERE name = ?1").bind(1, name),
                                 [](const Statement& s) { return s.integer(0); })
            .value_or(-1);
    }

    std::string dir_;
    manager::Manager manager_;
    Database reader_; // a connection of its own: the manager's counts the steps that fail
    bool opened_ = false;
};

struct CallsRun {
    Outcome outcome;
    uint64_t steps = 0; // database steps from the submission to the end of the calls
    bool injected = false;
};

// A text fax to one of our own numbers (sent, and received by the other board) and a fax that
// comes in from outside, with the `failAt`th database step failing (0: none).
CallsRun sendAndReceive(const std::string& fixtures, uint64_t failAt) {
    testsupport::TempDir dir;
    Spool spool(dir.path());
    if (!spool.opened()) return {};
    Database& db = spool.database();
    const uint64_t start = db.steps();
    db.failStep(failAt);
    spool.submit(fixtures + "/task.ctl", fixtures + "/letter.txt");
    spool.incomingCall("555-7777", fixtures + "/memo.txt");
    for (int i = 0; i < kMaxAdvances && !spool.done(); ++i) {
        spool.advance(10);
        spool.expectConsistent("after step " + std::to_string(failAt) + " failed, " + std::to_string(i) +
                               " clock advances on");
    }
    CallsRun run;
    run.steps = db.steps() - start;
    run.injected = db.injectedFailures() != 0;
    db.failStep(0);
    run.outcome = spool.outcome();
    return run;
}

TEST(CrashTest, EveryFailedStepOfASendAndAReceiveIsUndoneAndDoneAgain) {
    testsupport::TempDir fixtures;
    fixtures.write("letter.txt", tasks::textLines(70)); // two pages
    fixtures.write("memo.txt", tasks::textLines(5));
    tasks::Task task;
    task.phone = "555-0102";
    task.documents = {{fixtures.file("letter.txt")}};
    tasks::writeFile(fixtures.file("task.ctl"), task.bytes());

    const CallsRun clean = sendAndReceive(fixtures.path(), 0);
    ASSERT_EQ(clean.outcome.pagesSent, 2);
    ASSERT_EQ(clean.outcome.pagesReceived, 3);

    // The runs are independent spools: they share the machine's cores.
    std::atomic<uint64_t> next{1};
    std::atomic<int> injected{0};
    std::atomic<bool> failed{false};
    std::mutex reporting;
    auto work = [&] {
        for (uint64_t step = next++; step <= clean.steps && !failed; step = next++) {
            const CallsRun run = sendAndReceive(fixtures.path(), step);
            if (!run.injected) continue;
            ++injected;
            if (run.outcome == clean.outcome) continue;
            std::lock_guard guard(reporting);
            failed = true;
            EXPECT_EQ(run.outcome, clean.outcome) << "with step " << step << " failing";
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::max(2u, std::min(8u, std::thread::hardware_concurrency())); ++i)
        workers.emplace_back(work);
    for (std::thread& w : workers) w.join();
    std::printf("injected %d failures over %llu database steps\n", injected.load(),
                (unsigned long long)clean.steps);
    EXPECT_GT(injected, 0);
}

// Stores that came back to back share one commit. With each database step of such a group made
// to fail in turn, every store answered as done is there under its name and id, and no other is.
TEST(CrashTest, StoresCommittedTogetherKeepExactlyWhatTheyAnswerAsDone) {
    const std::vector<std::string> names = {"One", "Two", "One", "Three", "Four"};
    auto stores = [&] {
        std::vector<cas::Request> requests;
        for (const std::string& name : names) {
            casctl::Entry e;
            e.name = name;
            e.faxNumber = "555";
            cas::Request& r = requests.emplace_back();
            r.regs = {0xCB95, 0, 0, 0};
            r.buffer = casctl::storeRequest(e);
            r.buffer.resize(512);
            r.connection = 1;
            r.peerUid = ::geteuid();
        }
        return requests;
    };
    uint64_t steps = 0;
    for (uint64_t failAt = 0; failAt == 0 || failAt <= steps; ++failAt) {
        SCOPED_TRACE("step " + std::to_string(failAt) + " failing");
        testsupport::TempDir dir;
        Spool spool(dir.path());
        ASSERT_TRUE(spool.opened());
        Database& db = spool.database();
        const uint64_t start = db.steps();
        db.failStep(failAt);
        std::vector<cas::Request> requests = stores();
        std::vector<cas::Reply> replies = spool.manager().handleTogether(requests);
        if (failAt == 0) steps = db.steps() - start;
        db.failStep(0);
        ASSERT_EQ(replies.size(), names.size());
        if (failAt == 0) {
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(int16_t(replies[i].regs.ax), i == 2 ? int16_t(-1538) : 0) << names[i];
        }
        spool.expectConsistent("after the group");
        Database reader;
        std::string error;
        ASSERT_TRUE(reader.open(dir.path() + "/cas.db", error)) << error;
        size_t done = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (replies[i].regs.ax != 0) continue;
            ++done;
            Statement s = reader.prepare("SELECT name FROM entries WHERE id = ?1");
            s.bind(1, int(replies[i].regs.bx));
            ASSERT_TRUE(s.step()) << names[i] << " answered as stored is not there";
            EXPECT_EQ(s.text(0), names[i]);
        }
        Statement count = reader.prepare("SELECT COUNT(*) FROM entries");
        ASSERT_TRUE(count.step());
        EXPECT_EQ(size_t(count.integer(0)), done);
    }
    EXPECT_GT(steps, 5u);
}

} // namespace
