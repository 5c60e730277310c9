// Shared by the manager's end-to-end tests: a casd per test and clients speaking as given users.
#pragma once

#include "common/cas/install_words.h"
#include "common/cas/phonebook_items.h"
#include "common/cas/records.h"
#include "manager/casctl/client.h"
#include "manager/core/errors.h"
#include "manager/core/manager.h"
#include "tests/support/casd_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace e2e {

class ManagerTest : public ::testing::Test {
protected:
    explicit ManagerTest(testsupport::Casd::Options options = {}) : casd_(std::move(options)) {}

    void SetUp() override { ASSERT_TRUE(casd_.running()) << casd_.error(); }

    // A connection as `user` (empty: the OS user, who is the first administrator).
    std::unique_ptr<casctl::Client> connect(const std::string& user = "") {
        auto client = std::make_unique<casctl::Client>();
        EXPECT_TRUE(
            client->connectTo(casd_.socketDirectory() + "/cas-" + std::to_string(casd_.multiplex()) + ".sock",
                              casd_.multiplex(), user.empty() ? "" : user));
        return client;
    }
    casctl::Client& admin() {
        if (!admin_) admin_ = connect();
        return *admin_;
    }
    void addUser(const std::string& name, bool administrator = false) {
        ASSERT_TRUE(casd_.addUser(name, administrator)) << casd_.log();
    }

    testsupport::Casd casd_;
    std::unique_ptr<casctl::Client> admin_;
};

inline casctl::Entry person(const std::string& name, uint16_t visibility = cas::kVisibilityPrivate,
                            const std::string& fax = "555-1234") {
    casctl::Entry e;
    e.type = cas::kEntryPerson;
    e.name = name;
    e.visibility = visibility;
    e.faxNumber = fax;
    return e;
}

inline casctl::Entry group(const std::string& name, uint16_t visibility = cas::kVisibilityShared) {
    casctl::Entry e;
    e.type = cas::kEntryGroup;
    e.name = name;
    e.visibility = visibility;
    return e;
}

// Stores `entry` in a session of its own; returns the result and sets `id`.
inline int16_t storeEntry(casctl::Client& client, const casctl::Entry& entry, uint16_t& id) {
    return client.store(0, casctl::storeRequest(entry), id);
}

} // namespace e2e
