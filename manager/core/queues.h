// The event queues: submission (01h, A3h), event files (07h, B7h), queue status and browsing
// (11h, A0h-A2h), the event commands (A4h, B2h, B6h, B8h), the destination check (B1h) and the
// server-held files (ECh).
#pragma once

#include "manager/core/call.h"

#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

class ChildDrawings;
class Printing;
class Simulation;

class Queues : Concern {
public:
    Queues(Spool& spool, Simulation& simulation, Printing& printing)
        : Concern(spool), simulation_(simulation), printing_(printing) {}

    void connectionClosed(uint64_t connection);

    std::optional<EventRow> loadEvent(int handle);
    std::vector<EventFile> loadFiles(int handle);
    std::optional<EventFile> loadFile(int handle, int number);
    [[nodiscard]] bool saveEvent(const EventRow& event); // insert or replace; bumps the queue's stamp
    [[nodiscard]] bool saveFile(int handle, const EventFile& file);
    [[nodiscard]] bool deleteEvent(const EventRow& event); // with its files; unused documents go too
    [[nodiscard]] bool bumpQueue(int queue);
    [[nodiscard]] int16_t allocateHandle(int& handle);
    [[nodiscard]] int64_t nextSequence(); // 0 when it cannot be counted on
    // The handles a query gives, with its one parameter.
    std::vector<int> eventHandles(std::string_view sql, std::optional<int64_t> parameter = std::nullopt);
    int16_t visibleEvent(Call& call, uint16_t handle, EventRow& event);
    int16_t changeSchedule(Call& call, uint16_t handle, std::optional<uint16_t> time,
                           std::optional<uint16_t> date);
    // A document a client handed over as a descriptor, and its check.
    int16_t readSubmittedDocument(int descriptor, std::vector<uint8_t>& bytes);
    // The pages `bytes` make as a document of `fileType`, or why it is refused. A PDF, PostScript
    // or image document is read through in a child process, without the manager's lock.
    int16_t checkDocument(Call& call, std::span<const uint8_t> bytes, uint8_t fileType, bool wide,
                          int& pages);

    int16_t fnSubmit(Call&);
    int16_t fnOpenFile(Call&);
    int16_t fnOpenFileAsPdf(Call&);
    int16_t fnOpenFileAsTiff(Call&);
    int16_t fnQueueStatus(Call&);
    int16_t fnFindEvent(Call&);
    int16_t fnStepEvent(Call&);
    int16_t fnReadEvent(Call&);
    int16_t fnSubmitFromEvent(Call&);
    int16_t fnEventFileCommand(Call&);
    int16_t fnCheckDestination(Call&);
    int16_t fnEventControl(Call&);
    int16_t fnReschedule(Call&);
    int16_t fnOpenServerFile(Call&);
    int16_t fnEventQuery(Call&);
    int16_t fnServerFiles(Call&);

private:
    struct QueueCursor {
        struct Viewer {
            int number = 0;
            uint16_t rights = 0, receiveBoards = 0;
            bool operator==(const Viewer&) const = default;
        };
        int64_t seq = 0;
        bool forward = true;
        std::vector<EventRow> ahead; // the events after `seq`, as read at `version` for `viewer`
        size_t next = 0;
        uint64_t version = 0;
        Viewer viewer;
    };
    static constexpr int kReadAhead = 32;

    // -1 when `user` may not see the event, else its flag byte.
    int eventFlag(const EventRow& event, const UserRow& user) const;
    bool mayChangeEvent(const EventRow& event, const UserRow& user) const;
    // Up to `count` events of `queue` that `user` sees, after (or before) sequence number `from`.
    std::vector<EventRow> cursorRows(const UserRow& user, int queue, int64_t from, bool forward, int count);
    std::vector<uint8_t> storedControlFile(const EventRow& event, const std::vector<EventFile>& files);
    int16_t submit(Call& call, bool fromEvent);
    // EDh, EEh and 07h's pages file: a file of event BX made by `made` from its pages, its
    // descriptor in the reply.
    using MadeFile = std::function<int16_t(const EventRow&, ChildDrawings&, int& fd)>;
    int16_t exportFile(Call& call, const MadeFile& made);
    int64_t storeLogo(const std::string& path, bool serverFilesRight);
    std::string serverFilePath(std::string_view name); // "" when DIR/files holds no such file
    std::time_t scheduleOf(const cas::ControlFileHeader& header);

    Simulation& simulation_;
    Printing& printing_;
    std::map<std::pair<uint64_t, int>, QueueCursor> cursors_; // per connection and queue
    uint64_t version_ = 1;                                    // counts the writes to events
};

} // namespace manager
