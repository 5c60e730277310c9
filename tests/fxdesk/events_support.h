// Events made for fxdesk's screen tests the way users make them: send tasks submitted through
// casctl with a control file, faxes coming in through casctl receive on the virtual clock.
#pragma once

#include <string>

#include "common/cas/control_file.h"
#include "tests/support/casd_fixture.h"

namespace fxdesktest {

// The packed date `days` from today, at midnight: a task that waits that long.
inline uint16_t daysAhead(int days) {
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    return cas::packDosDate(unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
}

// A cover-only send task to `destination`, due `days` ahead; true when casd took it.
inline bool submit(const testsupport::Casd& casd, const testsupport::TempDir& dir, const std::string& destination,
                   int days = 10, const std::string& user = "") {
    cas::ControlFile file;
    cas::ControlFileHeader& h = file.header;
    h.eventType = cas::kEventSend;
    h.eventDate = daysAhead(days);
    h.coverPage = 1;
    cas::setField(h.phoneNumber, "555-0199");
    cas::setField(h.destinationName, destination);
    cas::setField(h.senderName, "Front desk");
    file.setCoverText("Please call back.");
    file.records.resize(1); // the writer's one empty record, counted as none
    static int count = 0;
    const std::string path = dir.write("task" + std::to_string(++count), [&] {
        const auto bytes = cas::writeControlFile(file);
        return std::string(bytes.begin(), bytes.end());
    }());
    testsupport::RunOptions options;
    options.user = user;
    return casd.casctl({"submit", path}, options).status == 0;
}

// A fax that comes in from `from` and is in the receive queue (and the log) when this returns.
inline bool receive(const testsupport::Casd& casd, const testsupport::TempDir& dir, const std::string& from) {
    const std::string page = dir.write("page-" + from + ".txt", "A page from " + from + ".\n");
    return casd.casctl({"receive", page, "--from", from}).status == 0 &&
           casd.casctl({"clock", "advance", "120"}).status == 0;
}

} // namespace fxdesktest
