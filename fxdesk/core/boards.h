// The fax boards as the manager reports them: the program's table of their status records, the
// live board status window and the board configuration dialog.
#pragma once

#include <cstdint>

#include "common/cas/records.h"

namespace ui {
class Screen;
struct Item;
} // namespace ui

namespace fxdesk {

// Filled by LoadBoardTable; the table keeps the first kBoardTableSize boards.
extern cas::BoardStatusRecord boardTable[cas::kBoardTableSize];
extern uint8_t boardCount;
// The server information record read with the board table; the server information window
// refreshes it too.
extern cas::ServerInfoRecord serverInfo;

// A board's list item id is this plus its index.
constexpr uint16_t kFirstBoardItem = 0x6000;

// Reads the server information and every board's status, two boards a call; the number of
// boards, 0 after an error (shown).
int LoadBoardTable();
// The status panel of the board behind list item `board`.
void ShowBoardStatus(ui::Screen& window, const ui::Item& board);

uint16_t BoardStatusWindow(); // 512
uint16_t BoardConfigDialog(); // 512

} // namespace fxdesk
