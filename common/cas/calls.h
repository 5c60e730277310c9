// The CAS calling layer: one typed operation per CAS function. Each loads the registers from its
// arguments, issues INT 2Fh with AH = cas_multiplex and AL = the function, and hands back AX as a
// signed result (0 or a positive handle on success, a negative CAS error code otherwise) with the
// outputs stored through the caller's references. 07h, 0Ah, 0Ch and A2h store their outputs only
// when AX is 0; every other operation stores them whatever AX is.
//
// Paths never reach the manager as DOS paths. A submission (01h, A3h) opens the control file and
// every local document it names and hands them over as descriptors: the control file first, then
// one descriptor per file transfer record whose path is neither empty nor a server-held file
// ("*NAME"), in record order; the buffer holds the control file's host path. A file the layer
// cannot open ends the call before the manager is asked, with the DOS error code negated.
// Descriptors handed back by 07h and B7h become DOS handles.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/cas/install_words.h"
#include "common/cas/records.h"
#include "host/cas/transport.h"

namespace cas {

// The multiplex number of the process (AH of every call).
extern uint8_t cas_multiplex;

enum : uint8_t { kQueueSend = 0, kQueueReceive = 1, kQueueLog = 2 };
constexpr int16_t kClockHandle = 0x7FFF; // event handle of the manager's own date and time

// Result codes callers test for.
enum : int16_t {
    kNoFurtherEvent = -516,
    kNoSuchUser = -514,
    kDateRefused = -261,
};

// Installation check (00h). `answer` carries the request word in and AX out; true only when BX
// gives version 3.1 or later and AX is one of the two acknowledgement words.
bool CasInstallCheck(uint16_t& answer);

// Standard CAS functions.
int16_t CasSubmitTask(std::string_view controlPath, int16_t& eventHandle);   // 01h
int16_t CasOpenFile(int16_t event, uint16_t fileNumber, int16_t& dosHandle); // 07h, DL = FFh
int16_t CasGetEventDate(int16_t event, uint8_t queue, DateRecord& date);     // 0Ah
int16_t CasSetTaskDate(int16_t event, const DateRecord& date);               // 0Bh
int16_t CasGetEventTime(int16_t event, uint8_t queue, TimeRecord& time);     // 0Ch
int16_t CasSetTaskTime(int16_t event, const TimeRecord& time);               // 0Dh
int16_t CasGetExternalData(ExternalDataBlock& block);                        // 0Eh
int16_t CasQueueStatus(uint8_t queue);                                       // 11h

// Vendor functions.
// A0h: `event` is the handle to start from (0 = from the end the direction gives) and receives
// the handle found; direction 1 = forward, 0 = backward.
int16_t CasFindEvent(int16_t& event, uint8_t queue, uint8_t direction, ControlFileHeader& header,
                     uint8_t& flags);
int16_t CasStepEvent(uint8_t queue, ControlFileHeader& header, int16_t& event, uint8_t& flags); // A1h
// A2h: `event` names the event and receives its handle, or -1 on error.
int16_t CasReadEvent(int16_t& event, ControlFileHeader& header, uint8_t& flags);
int16_t CasSubmitFromEvent(int16_t event, std::string_view controlPath);                       // A3h
int16_t CasEventFileCommand(int16_t event, uint8_t command);                                   // A4h
int16_t CasServerInfo(ServerInfoRecord& info);                                                 // A5h
int16_t CasBoardStatus(uint16_t pairIndex, BoardStatusRecord (&pair)[2], uint16_t& cx);        // A6h
int16_t CasGetSetting(uint16_t selector, uint16_t& value);                                     // A7h
int16_t CasSetSetting(uint16_t selector, uint16_t value);                                      // A8h
int16_t CasSetBoardMode(uint8_t board, uint8_t mode);                                          // A9h, BX = 1
int16_t CasCodeList(uint16_t write, CodeListRecord& record);                                   // AAh
int16_t CasWriteUser(UserRecord& user);                                                        // ABh
int16_t CasFindUser(uint16_t mode, UserRecord& user, uint16_t& cx);                            // ACh
int16_t CasReadUser(int16_t user, uint8_t direction, UserRecord& record, uint16_t& neighbour); // ADh
int16_t CasDeleteUser(uint16_t user);                                                          // AEh
int16_t CasUserCommand(uint16_t user);                                                         // AFh
int16_t CasLoginInfo(uint16_t& user, uint16_t& rights);                                        // B0h
int16_t CasCheckDestination(DestinationCheckRecord& record);                                   // B1h
int16_t CasEventControl(int16_t event, uint8_t mode);                                          // B2h, CH = 0
int16_t CasRescheduleEvent(int16_t event, uint16_t dosTime, uint16_t dosDate);                 // B6h
int16_t CasOpenServerFile(std::string_view path, int16_t& dosHandle);                          // B7h
int16_t CasEventQuery(int16_t event, int16_t& cx); // B8h, CX in and out

// ---- Test seam ----------------------------------------------------------------------------------

// Every call goes through this function; tests put a fake manager in place of the transport.
using Int2fFunction = void (*)(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
                               int* receivedDescriptor);
void setInt2fFunction(Int2fFunction function); // nullptr restores cas::int2f

// Issues function `al` with the process's multiplex number; the other registers as given.
void callCas(uint8_t al, Registers& regs, std::span<uint8_t> buffer = {},
             std::span<const int> descriptors = {}, int* receivedDescriptor = nullptr);
// The same for a call whose only answer is AX: returns it as the signed result.
int16_t callForResult(uint8_t al, Registers regs, std::span<uint8_t> buffer = {});

} // namespace cas
