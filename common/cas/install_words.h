// The words of the CAS installation check (function 00h), shared by every program and the manager.
#pragma once

#include <cstdint>

namespace cas {

constexpr uint8_t kDefaultMultiplex = 0xCB;

// Identification words passed in BX and CX.
constexpr uint16_t kIdentWord1 = 0x4658;  // "FX"
constexpr uint16_t kIdentWord2 = 0x4E44;  // "ND"

// Request words passed in DX. The acknowledgements equal the start-up request and the
// workstation query; the switched-off answer equals the exit request. Their high byte is never
// a multiplex number, so no answer can be mistaken for an unanswered call.
constexpr uint16_t kStartupRequest = 0x0D51;
constexpr uint16_t kWorkstationQuery = 0x0D52;
constexpr uint16_t kExitRequest = 0x0D5F;

constexpr uint16_t kStartupAck = kStartupRequest;
constexpr uint16_t kWorkstationAck = kWorkstationQuery;
constexpr uint16_t kSwitchedOff = kExitRequest;

// Version the manager reports in BX: BL major, BH minor.
constexpr uint8_t kVersionMajor = 3;
constexpr uint8_t kVersionMinor = 1;

}  // namespace cas
