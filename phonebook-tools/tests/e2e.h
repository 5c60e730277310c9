// Helpers of the end-to-end tests: fixture files in a folder of their own and the fields of the
// entries casctl shows.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/casd_fixture.h"

namespace pbtest {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The value of `key` in a flat JSON object: a string unescaped, or a number as written.
inline std::optional<std::string> jsonField(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return std::nullopt;
    at = json.find(':', at + key.size() + 2);
    if (at == std::string::npos) return std::nullopt;
    ++at;
    while (at < json.size() && (json[at] == ' ' || json[at] == '\t')) ++at;
    if (at >= json.size()) return std::nullopt;
    std::string value;
    if (json[at] != '"') {
        while (at < json.size() && json[at] != ',' && json[at] != '}' && json[at] != '\n' && json[at] != ' ')
            value += json[at++];
        return value;
    }
    for (++at; at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\' && at + 1 < json.size()) ++at;
        value += json[at];
    }
    return value;
}

class ImportTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(casd.running()) << casd.error(); }

    testsupport::RunResult run(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input = "", const std::string& user = "") {
        testsupport::RunOptions options;
        options.input = input;
        options.user = user;
        options.directory = files.path();
        return casd.run(program, args, options);
    }
    // The entry `name` as casctl shows it; empty when there is none.
    std::string show(const std::string& name) {
        auto r = casd.casctl({"--json", "phonebook", "show", name});
        return r.status == 0 ? r.out : std::string();
    }
    std::string field(const std::string& name, const std::string& key) {
        return jsonField(show(name), key).value_or("<none>");
    }
    // How many entries the phonebook holds; -1 when casctl cannot list them.
    int entryCount() {
        auto r = casd.casctl({"--json", "phonebook", "list"});
        return r.status == 0 ? int(occurrences(r.out, "\"name\"")) : -1;
    }

    testsupport::Casd casd;
    testsupport::TempDir files;
};

} // namespace pbtest
