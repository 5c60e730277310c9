#include "phonebook-tools/stores_ahead.h"

#include <algorithm>

#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"

namespace pbtools {

void StoresAhead::start(size_t limit) {
    waiting_.clear();
    limit_ = std::max<size_t>(limit, 1);
    ahead_ = 1;
    ended_ = false;
}

void StoresAhead::add(std::vector<uint8_t> request, Finish finish) {
    if (ended_) return;
    Pending p;
    p.request = std::move(request);
    p.finish = std::move(finish);
    waiting_.push_back(std::move(p));
    sendAhead();
    while (!ended_ && waiting_.size() >= ahead_) finishOldest();
}

void StoresAhead::finishAll() {
    while (!ended_ && !waiting_.empty()) finishOldest();
}

void StoresAhead::sendAhead() {
    size_t onTheWay = 0;
    for (Pending& p : waiting_) {
        if (onTheWay == ahead_) break;
        ++onTheWay;
        if (p.sent) continue;
        p.sent = true;
        if (int16_t rc = cas::CasPhonebookStoreSend(tool_.session(), p.request)) p.refused = rc;
    }
}

void StoresAhead::finishOldest() {
    if (!waiting_.front().sent) sendAhead();
    Pending p = std::move(waiting_.front());
    waiting_.pop_front();
    StoreAnswer answer;
    if (p.refused)
        answer.result = *p.refused;
    else
        answer.result = cas::CasPhonebookStoreAnswer(answer.id);
    // The question after a duplicate must meet the phonebook as it was before the later stores.
    if (answer.result == cas::kPbDuplicate) takeBackSentAhead();
    if (!p.finish(answer)) {
        takeBackSentAhead();
        waiting_.clear();
        ended_ = true;
        return;
    }
    // Clean answers let more go ahead again.
    if (answer.result == 0) ahead_ = std::min(limit_, ahead_ * 2);
}

// The stores sent ahead of the oldest one's answer are taken back: their answers are read, the
// entries they added deleted again, newest first, and they wait to be sent once more, one at a
// time until answers come clean again. A delete that fails leaves its entry, which its store then
// meets as a duplicate.
void StoresAhead::takeBackSentAhead() {
    std::vector<uint16_t> added;
    for (Pending& p : waiting_) {
        if (!p.sent) break;
        p.sent = false;
        if (p.refused) {
            p.refused.reset();
            continue;
        }
        uint16_t id = 0;
        if (cas::CasPhonebookStoreAnswer(id) == 0) added.push_back(id);
    }
    for (auto id = added.rbegin(); id != added.rend(); ++id) cas::CasPhonebookDelete(tool_.session(), *id);
    ahead_ = 1;
}

} // namespace pbtools
