// The commands of casctl, each writing to `out` and returning the exit status.
#pragma once

#include "manager/casctl/client.h"

#include <cstdio>
#include <string>
#include <vector>

namespace casctl {

enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Context {
    Client& client;
    bool json = false;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    cas::ManagerConnection& via() { return client.connection(); }
};

int runCommand(Context& context, const std::vector<std::string>& args);
extern const char* const kUsage;

// Text from a user or a file as casctl prints it: UTF-8 (valid UTF-8 passes through, anything
// else is read as code page 437) with every control character made visible as \u00XX, so that
// no text can steer the terminal.
std::string displayText(const std::string& bytes);
// The same fitted to a column of `width` cells: cut with "…" when longer, padded when shorter.
std::string column(const std::string& bytes, size_t width);
std::string jsonString(const std::string& bytes);

} // namespace casctl
