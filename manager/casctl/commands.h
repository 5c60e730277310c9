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
};

int runCommand(Context& context, const std::vector<std::string>& args);
extern const char* const kUsage;

// Text as UTF-8: valid UTF-8 passes through, anything else is read as code page 437.
std::string displayText(const std::string& bytes);
std::string jsonString(const std::string& bytes);

} // namespace casctl
