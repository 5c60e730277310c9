// The CAS calling layer: one typed operation per CAS function. Each loads the registers from
// its arguments, issues INT 2Fh on a connection (the process's unless another is given) with
// AH = its multiplex number and AL = the function, and hands back AX as a signed result (0 or a
// positive handle on success, a negative CAS error code otherwise) with the outputs stored
// through the caller's references. 07h, 0Ah, 0Ch and A2h store their outputs only when AX is 0;
// every other operation stores them whatever AX is.
//
// Paths never reach the manager as program paths. A submission (01h, A3h) opens the control file
// and every local document it names through the connection's file naming and hands them over as
// descriptors: the control file first, then one descriptor per file transfer record whose path
// is neither empty nor a server-held file ("*NAME"), in record order; the buffer holds the
// control file's host path. A file the layer cannot open or read ends the call before the
// manager is asked, with the DOS error code negated, and is named by the connection's
// unopenedFile(); a control file too short for the records it counts goes alone, for the
// manager to refuse with its own code. Descriptors handed back by 07h and B7h become the
// program's handles.
//
// Each family of calls has a file of its name: install_check, submission, event_calls,
// server_calls, user_calls; phonebook_calls and manager_calls have their own headers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/cas/connection.h"
#include "common/cas/install_words.h"
#include "common/cas/records.h"
#include "host/cas/transport.h"

namespace cas {

enum : uint8_t { kQueueSend = 0, kQueueReceive = 1, kQueueLog = 2 };
constexpr int16_t kClockHandle = 0x7FFF; // event handle of the manager's own date and time

// Result codes callers test for.
enum : int16_t {
    kNoFurtherEvent = -516,
    kNoSuchUser = -514,
    kDateRefused = -261,
};

// The answer to the installation check's identification exchange: AX and the version in BX.
struct InstallAnswer {
    uint16_t word = 0;
    uint8_t major = 0, minor = 0;
    // Version 3.1 or later and one of the two acknowledgement words.
    bool acknowledged() const;
};
InstallAnswer CasAskInstalled(uint16_t request, ManagerConnection& via = processConnection()); // 00h

// Installation check (00h). `answer` carries the request word in and AX out; true only when
// the answer is acknowledged.
bool CasInstallCheck(uint16_t& answer, ManagerConnection& via = processConnection());
// The plain CAS installed state (00h without identification words): true when AL is FFh.
bool CasManagerInstalled(ManagerConnection& via = processConnection());

// Standard CAS functions.
int16_t CasSubmitTask(std::string_view controlPath, int16_t& eventHandle,
                      ManagerConnection& via = processConnection()); // 01h
int16_t CasOpenFile(int16_t event, uint16_t fileNumber, int16_t& dosHandle,
                    ManagerConnection& via = processConnection()); // 07h, DL = FFh
int16_t CasGetEventDate(int16_t event, uint8_t queue, DateRecord& date,
                        ManagerConnection& via = processConnection()); // 0Ah
int16_t CasSetTaskDate(int16_t event, const DateRecord& date,
                       ManagerConnection& via = processConnection()); // 0Bh
int16_t CasGetEventTime(int16_t event, uint8_t queue, TimeRecord& time,
                        ManagerConnection& via = processConnection()); // 0Ch
int16_t CasSetTaskTime(int16_t event, const TimeRecord& time,
                       ManagerConnection& via = processConnection());                               // 0Dh
int16_t CasGetExternalData(ExternalDataBlock& block, ManagerConnection& via = processConnection()); // 0Eh
int16_t CasQueueStatus(uint8_t queue, ManagerConnection& via = processConnection());                // 11h

// Vendor functions.
// A0h: `event` is the handle to start from (0 = from the end the direction gives) and receives
// the handle found; direction 1 = forward, 0 = backward.
int16_t CasFindEvent(int16_t& event, uint8_t queue, uint8_t direction, ControlFileHeader& header,
                     uint8_t& flags, ManagerConnection& via = processConnection());
int16_t CasStepEvent(uint8_t queue, ControlFileHeader& header, int16_t& event, uint8_t& flags,
                     ManagerConnection& via = processConnection()); // A1h
// A2h: `event` names the event and receives its handle, or -1 on error; the header is filled
// only on success.
int16_t CasReadEvent(int16_t& event, ControlFileHeader& header, uint8_t& flags,
                     ManagerConnection& via = processConnection());
int16_t CasSubmitFromEvent(int16_t event, std::string_view controlPath,
                           ManagerConnection& via = processConnection()); // A3h
int16_t CasEventFileCommand(int16_t event, uint8_t command,
                            ManagerConnection& via = processConnection()); // A4h
// A5h: the record is cleared before it is read.
int16_t CasServerInfo(ServerInfoRecord& info, ManagerConnection& via = processConnection());
int16_t CasBoardStatus(uint16_t pairIndex, BoardStatusRecord (&pair)[2], uint16_t& cx,
                       ManagerConnection& via = processConnection()); // A6h
int16_t CasGetSetting(uint16_t selector, uint16_t& value,
                      ManagerConnection& via = processConnection());                                    // A7h
int16_t CasSetSetting(uint16_t selector, uint16_t value, ManagerConnection& via = processConnection()); // A8h
int16_t CasSetBoardMode(uint8_t board, uint8_t mode,
                        ManagerConnection& via = processConnection()); // A9h, BX = 1
int16_t CasCodeList(uint16_t write, CodeListRecord& record,
                    ManagerConnection& via = processConnection());                    // AAh
int16_t CasWriteUser(UserRecord& user, ManagerConnection& via = processConnection()); // ABh
int16_t CasFindUser(uint16_t mode, UserRecord& user, uint16_t& cx,
                    ManagerConnection& via = processConnection()); // ACh
int16_t CasReadUser(int16_t user, uint8_t direction, UserRecord& record, uint16_t& neighbour,
                    ManagerConnection& via = processConnection());                                    // ADh
int16_t CasDeleteUser(uint16_t user, ManagerConnection& via = processConnection());                   // AEh
int16_t CasUserCommand(uint16_t user, ManagerConnection& via = processConnection());                  // AFh
int16_t CasLoginInfo(uint16_t& user, uint16_t& rights, ManagerConnection& via = processConnection()); // B0h
int16_t CasCheckDestination(DestinationCheckRecord& record,
                            ManagerConnection& via = processConnection()); // B1h
int16_t CasEventControl(int16_t event, uint8_t mode,
                        ManagerConnection& via = processConnection()); // B2h, CH = 0
int16_t CasRescheduleEvent(int16_t event, uint16_t dosTime, uint16_t dosDate,
                           ManagerConnection& via = processConnection()); // B6h
int16_t CasOpenServerFile(std::string_view path, int16_t& dosHandle,
                          ManagerConnection& via = processConnection()); // B7h
int16_t CasEventQuery(int16_t event, int16_t& cx,
                      ManagerConnection& via = processConnection()); // B8h, CX in and out

} // namespace cas
