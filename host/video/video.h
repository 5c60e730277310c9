// The video adapter: its memory segments, ports and mode state, as the BIOS and the programs see them.
// Text mode is an 80-column buffer of (character, attribute) cells at segment B800h (B000h on
// monochrome adapters), row r column c at byte r * 160 + c * 2. Graphics modes use the same
// segments with each adapter's own row addressing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

enum class Adapter { Vga, Ega, Cga, Mcga, Mda, Hercules };
Adapter adapter();  // from DOSHOST_VIDEO, default vga

constexpr int kColumns = 80;
constexpr size_t kSegmentBytes = 0x10000;

// The 64 KiB behind a real-mode segment (A000h, B000h or B800h); nullptr for other segments.
uint8_t* segment(uint16_t segment);

// Text mode.
uint8_t* textMemory();     // segment B800h or B000h as the adapter has it
uint16_t textSegment();
int textRows();            // 25, or 43/50 after the 8x8 font is loaded

// I/O ports (Hercules 3B4h/3B5h, 3B8h, 3BAh, 3BFh; CGA 3D8h).
void outPort(uint16_t port, uint8_t value);
uint8_t inPort(uint16_t port);

// Asks the front end to show what the memory holds now (only changed cells are written).
// The keyboard calls it before it waits, so programs need not.
void present();

}  // namespace video
