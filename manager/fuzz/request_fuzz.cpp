// Fuzz target of the manager's request handling. The first byte picks what the rest goes to:
//   0: the field list parser   1: the search parser   2: the store parser
//   3 and up: a whole request through Manager::handle, as AL (1 byte), BX, CX, DX (2 bytes each,
//             little-endian) and the DS:DX buffer, from the user running the fuzzer (an
//             administrator of a scratch spool).
#include "common/cas/records.h"
#include "manager/core/manager.h"
#include "manager/core/requests.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

manager::Manager& scratchManager() {
    static manager::Manager* m = [] {
        static char dir[] = "/tmp/casd-fuzz-XXXXXX";
        require(::mkdtemp(dir) != nullptr);
        std::atexit([] {
            std::string command = std::string("rm -rf '") + dir + "'";
            [[maybe_unused]] int rc = std::system(command.c_str());
        });
        manager::Options options;
        options.spool = dir;
        options.clock = manager::ClockMode::Virtual;
        auto* created = new manager::Manager;
        std::string error;
        require(created->open(options, error));
        return created;
    }();
    return *m;
}

void parsers(uint8_t which, std::span<const uint8_t> data) {
    switch (which) {
    case 0: {
        manager::FieldListRequest fields;
        if (manager::parseFieldList(data, fields) == 0) require(fields.requestLength <= data.size());
        break;
    }
    case 1: {
        manager::SearchRequest search;
        if (manager::parseSearch(data, search) == 0)
            require(search.name.size() <= manager::EntryLimits::kName);
        break;
    }
    default: {
        manager::StoreRequest store;
        if (manager::parseStore(data, store) == 0 && store.name) require(store.name->size() <= 79);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    if (which < 3) {
        parsers(which, rest);
        return 0;
    }
    if (rest.size() < 7) return 0;
    cas::Request request;
    request.regs = {uint16_t(0xCB00 | rest[0]), cas::loadLe16(&rest[1]), cas::loadLe16(&rest[3]),
                    cas::loadLe16(&rest[5])};
    request.buffer.assign(rest.begin() + 7, rest.end());
    // Hashing a password costs a tenth of a second on purpose; the fuzzer skips it.
    if (request.regs.al() == 0xAB && request.buffer.size() >= 104) std::memset(&request.buffer[88], 0, 16);
    request.connection = 1;
    request.peerUid = ::getuid();
    const size_t sent = request.buffer.size();
    cas::Reply reply = scratchManager().handle(request);
    require(reply.buffer.size() == sent);
    if (reply.descriptor >= 0) ::close(reply.descriptor);
    // Keep the manager switched on for the next input.
    cas::Request on;
    on.regs = {0xCBE1, 1, 0, 0};
    on.connection = 1;
    on.peerUid = ::getuid();
    scratchManager().handle(on);
    return 0;
}
