/*
 * Appends trace lines to the file DOSHOST_TRACE names, opened once at first use; with the variable
 * unset or empty, or when the open fails, tracing stays off for the whole process.
 */
#include "host/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace host {
namespace {
std::FILE* traceFile() {
    static std::FILE* file = [] {
        const char* name = std::getenv("DOSHOST_TRACE");
        return (name && *name) ? std::fopen(name, "a") : nullptr;
    }();
    return file;
}
}  // namespace

bool tracing() { return traceFile() != nullptr; }

void trace(std::string_view line) {
    std::FILE* file = traceFile();
    if (!file) return;
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    // Flushed per line, so an abrupt end of the process loses none already written.
    std::fflush(file);
}
}  // namespace host
