// The manager's printer (A4h): an event's pages as one DCX file, to a folder or a command.
#pragma once

#include "manager/core/call.h"

namespace manager {

class Queues;
class Simulation;

class Printing : Concern {
public:
    Printing(Spool& spool, Queues& queues, Simulation& simulation)
        : Concern(spool), queues_(queues), simulation_(simulation) {}

    // The pages printed, or a negative CAS code.
    int16_t printEvent(const EventRow& event);

private:
    Queues& queues_;
    Simulation& simulation_;
};

} // namespace manager
