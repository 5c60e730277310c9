// Manager-private functions: what `casctl` needs that no CAS function gives. They sit in a
// range the CAS functions never use and are served to administrators only, except E0h.
#pragma once

#include <cstdint>

namespace manager {

enum : uint8_t {
    // E0h status: DS:DX = 512-byte buffer, filled with "key=value" lines (NUL-terminated).
    kFnStatus = 0xE0,
    // E1h switch: BX = 0 switch off, 1 switch on.
    kFnSwitch = 0xE1,
    // E2h read any user, disabled ones too: BX = user number (0 = the first), DS:DX = 192-byte
    // user record. CX = the next user number (0 = none), DX = flags (bit 0 disabled, bit 1 the
    // template user). Users in number order.
    kFnReadAnyUser = 0xE2,
    // E3h enable a user that AFh disabled: BX = user number.
    kFnEnableUser = 0xE3,
    // E4h clear the phonebook: every entry and every group membership; AX = entries removed.
    kFnClearPhonebook = 0xE4,
    // E5h stop the manager after this reply.
    kFnStop = 0xE5,
    // E6h advance the virtual clock: CX:DX = seconds (CX high word); refused for a real clock.
    kFnAdvanceClock = 0xE6,
};

enum : uint16_t { kUserFlagDisabled = 1, kUserFlagTemplate = 2 };

constexpr size_t kStatusBufferSize = 512;

} // namespace manager
