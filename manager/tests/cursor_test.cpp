// The queue cursor of A0h and A1h: positioned on an event or at an end, stepped either way, one
// per connection and queue, steady while other clients add and delete events.
#include "manager/tests/tasks.h"

#include <map>

namespace {

using tasks::Task;

class QueueCursor : public tasks::TaskTest {
protected:
    // Tasks that wait (they are due in 2099), each named by its destination.
    int16_t waiting(casctl::Client& client, const std::string& name) {
        Task t;
        t.destination = name;
        t.date = cas::packDosDate(2099, 1, 1);
        t.documents = {{doc_, cas::kFileAscii, 0}};
        const int16_t handle = submit(client, t, name + ".ctl");
        EXPECT_GT(handle, 0);
        return handle;
    }
    // A1h as the text of the event reached, or "end" for -516.
    std::string step(casctl::Client& client) {
        cas::ControlFileHeader h{};
        int16_t handle = 0;
        uint8_t flag = 0;
        int16_t ax = client.stepEvent(manager::kSendQueue, h, handle, flag);
        if (ax == manager::kErrNoFurtherEvent) return "end";
        EXPECT_EQ(ax, 0);
        return cas::fieldText(h.destinationName);
    }
    std::string find(casctl::Client& client, int16_t handle, uint8_t direction) {
        cas::ControlFileHeader h{};
        uint8_t flag = 0;
        int16_t ax = client.findEvent(handle, manager::kSendQueue, direction, h, flag);
        if (ax != 0) return "error " + std::to_string(ax);
        return cas::fieldText(h.destinationName);
    }

    std::string doc_ = file("doc.txt", "x\r\n");
};

TEST_F(QueueCursor, StepsFromAnEventBothWaysAcrossOthersChanges) {
    auto mine = connect();
    auto other = connect();
    std::map<std::string, int16_t> h;
    for (const char* name : {"A", "B", "C", "D", "E"}) h[name] = waiting(*mine, name);

    EXPECT_EQ(find(*mine, h["C"], 1), "C");
    EXPECT_EQ(step(*mine), "D");
    // Another client deletes the next event and adds one at the end while the cursor stands.
    ASSERT_EQ(other->eventControl(h["E"], 1), 0);
    h["F"] = waiting(*other, "F");
    EXPECT_EQ(step(*mine), "F");
    EXPECT_EQ(step(*mine), "end");
    EXPECT_EQ(step(*mine), "end"); // and stays there

    EXPECT_EQ(find(*mine, h["C"], 0), "C");
    // The other connection's cursor is its own.
    EXPECT_EQ(find(*other, 0, 1), "A");
    EXPECT_EQ(step(*mine), "B");
    ASSERT_EQ(other->eventControl(h["A"], 1), 0);
    EXPECT_EQ(step(*mine), "end");
    EXPECT_EQ(step(*other), "B");

    // From the ends.
    EXPECT_EQ(find(*mine, 0, 0), "F");
    EXPECT_EQ(step(*mine), "D");
    EXPECT_EQ(find(*mine, 0, 1), "B");
    // The event the cursor stood on is deleted: the step still goes on from its place.
    ASSERT_EQ(other->eventControl(h["B"], 1), 0);
    EXPECT_EQ(step(*mine), "C");
    EXPECT_EQ(find(*mine, h["B"], 1), "error " + std::to_string(manager::kErrNoSuchEvent));
}

TEST_F(QueueCursor, OnlyTheEventsTheCallerSees) {
    addUser("alice");
    addUser("bob");
    auto alice = connect("alice");
    auto bob = connect("bob");
    waiting(*alice, "a1");
    const int16_t b1 = waiting(*bob, "b1");
    waiting(*alice, "a2");
    EXPECT_EQ(find(*alice, 0, 1), "a1");
    EXPECT_EQ(step(*alice), "a2");
    EXPECT_EQ(step(*alice), "end");
    EXPECT_EQ(find(*alice, b1, 1), "error " + std::to_string(manager::kErrNoSuchEvent));
    EXPECT_EQ(find(admin(), 0, 1), "a1");
    EXPECT_EQ(step(admin()), "b1");
}

TEST_F(QueueCursor, AStepShowsTheEventsAsTheyAreNow) {
    addUser("alice");
    auto alice = connect("alice");
    std::map<std::string, int16_t> h;
    for (const char* name : {"a1", "a2", "a3"}) h[name] = waiting(*alice, name);
    waiting(admin(), "x");
    h["a4"] = waiting(*alice, "a4");
    EXPECT_EQ(find(*alice, 0, 1), "a1");
    EXPECT_EQ(step(*alice), "a2");
    // Held by an administrator between two steps: the next step shows it held.
    ASSERT_EQ(admin().eventControl(h["a3"], 0), 0);
    cas::ControlFileHeader header{};
    int16_t handle = 0;
    uint8_t flag = 0;
    ASSERT_EQ(alice->stepEvent(manager::kSendQueue, header, handle, flag), 0);
    EXPECT_EQ(handle, h["a3"]);
    EXPECT_EQ(header.eventStatus.get(), manager::kStatusHeld);
    // Given the right to see every event: the administrator's event comes next.
    setRights("alice", manager::kTemplateRights | manager::kRightSeeAllEvents);
    EXPECT_EQ(step(*alice), "x");
    EXPECT_EQ(step(*alice), "a4");
}

} // namespace
