// The display: display types and their geometry, graphics and text mode, the screen buffer of
// reduced page rows, zoom, positioning, redraw with reuse of overlapping rows, the block table
// built in the background, inverse video and the 180-degree rotation.
#pragma once

#include <cstdint>

#include "host/dos/dos.h"

namespace pagevue {

enum DisplayTypeId { kCGA = 1, kMCGA = 2, kEGA = 3, kEGA64 = 4, kEGAMONO = 5, kHERCMONO = 7, kVGA = 9 };
enum class Layout { TwoBanks, FourBanks, Linear };

struct DisplayType {
    int type;
    const char* name;
    int driver;
    int graphmode;
    uint8_t biosmode; // 0 for the Hercules card, which is programmed through its ports
    int rowbytes;
    int rows;
    uint16_t segment;
    Layout layout;
};
const DisplayType* displaytype(int type); // nullptr for the numbers that are not used

struct Display {
    DisplayType kind{};
    int Ws = 80; // bytes per screen row
    int H = 350; // screen rows
    int B = 120; // page rows per block
    int X = 0;   // horizontal offset in bytes of the reduced row
    int P = 0;   // vertical position in blocks
    int T = 0;   // top page row
    int V = 0;   // screen rows showing the page
    int W = 0;   // reduced row width
    bool inverted = false;
    bool graphics = false;
};
extern Display disp;

int detectdisplay();
// Chooses the display type (detecting for 0) and fills the geometry; the setup screen with `pause`.
void setupdisplay(int type, bool pause);
void graphicsmode();
void textmode();
uint8_t messageattribute();
uint8_t* rowaddress(int row);

// The screen buffer: one reduced page row per screen row, and the shared blank row.
bool allocscreenbuffer();
void freescreenbuffer();

void resetdisplay(); // forgets the last drawing and the block table (a page is being shown)
int pcxshowpage(dos::Handle handle, int zoom, int delta);
int dcxshowpage(dos::Handle handle, int zoom, int delta);
int bitmapredraw(int zoom, int hmove, int vmove);
// Moves the current page by `delta` within 0..lastpage; true when the move is refused (the caller
// beeps: +1 past the last page, -1 before the first).
bool steppage(int delta, int lastpage);
// Shows the current page of the page source, which starts at `position`: rotated when asked,
// its header read, drawn.
int showloaded(dos::Handle handle, int zoom, uint32_t position);

// Redraw of pages whose rows come only from the top downwards (no block table). The page type
// starts its page again, and keeps and resumes the place after the last row decoded.
struct ForwardPage {
    void (*restart)();
    void (*keep)();
    void (*resume)();
};
int forwardredraw(const ForwardPage& page, int zoom, int hmove, int vmove);
void inverse();
int hextent();
int vextent();

// One page row reduced by `zoom` into `out`: `outbytes` bytes from `outbytes` x zoom source bytes.
void reducerow(const uint8_t* in, uint8_t* out, int outbytes, int zoom);

// Block table of the page shown.
struct BlockTable {
    uint32_t entries[256] = {};
    int recorded = 0;   // entries known so far
    int blocks = 0;     // last entry index once complete
    bool owned = false; // complete and built for the page shown
};
extern BlockTable blocktable;
int buildblocktable(); // -1 when a key stopped it

// Rotation by 180 degrees into the rotated-page file.
dos::Handle rotatepage(dos::Handle handle);
void pcxencoderow(const uint8_t* row, int n, uint8_t* out, int& length);
void endrotation();       // closes and deletes the rotated-page file (program end)
extern long rotationarea; // bytes taken as the rotation memory

} // namespace pagevue
