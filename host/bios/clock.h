// The 18.2 Hz clock behind bios::ticks(): real (a monotonic clock from the first reading) or,
// with DOSHOST_CLOCK=virtual, a counter that only the key script's {wait N} moves.
#pragma once

#include <cstdint>

namespace bios::clock {

bool isVirtual();
void advance(uint32_t ticks); // virtual clock only
// Tests: switch the clock kind; the count starts again at 0.
void useVirtual(bool on);

} // namespace bios::clock
