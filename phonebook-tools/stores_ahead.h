// Stores sent ahead of their answers, so that a long file does not wait for one answer before it
// sends the next store. The answers are taken in the order the stores were added, and each store's
// messages and questions come when its answer is taken, so a run reads as one that stores one
// entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "phonebook-tools/tool.h"

namespace pbtools {

// Most stores on their way at once in a run of clean answers.
constexpr size_t kStoresAhead = 32;

class StoresAhead {
public:
    // Runs when the answer of the store is taken: says what the entry's store says and deals with
    // the answer (Tool::store). False ends the run: the stores added after it are dropped.
    using Finish = std::function<bool(const StoreAnswer& answer)>;

    explicit StoresAhead(Tool& tool) : tool_(tool) {}

    // Starts afresh with at most `limit` stores on their way. Only stores that add an entry may go
    // ahead (a limit above 1): taking one back deletes what it added.
    void start(size_t limit);
    // Adds a store of `request`; the oldest stores are finished while as many as may be on their
    // way are waiting.
    void add(std::vector<uint8_t> request, Finish finish);
    // Finishes every store added, as before a message that must follow theirs.
    void finishAll();
    bool ended() const { return ended_; }

private:
    struct Pending {
        std::vector<uint8_t> request;
        Finish finish;
        bool sent = false;
        std::optional<int16_t> refused; // not sent: the request does not fit
    };
    void sendAhead();
    void finishOldest();
    void takeBackSentAhead();

    Tool& tool_;
    std::deque<Pending> waiting_;
    size_t ahead_ = 1; // stores that may be on their way now
    size_t limit_ = 1;
    bool ended_ = false;
};

} // namespace pbtools
