// Page files: the page source record through which the viewer reaches the open file, the buffered
// reader every page decoder shares, PCX and DCX recognition, and the PCX header and row decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos/dos.h"

namespace pagevue {

constexpr int kMaxPages = 100; // page offset table entries, the terminating 0 included
constexpr int kRowBuffer = 256;
constexpr int kMaxRowBytes = 216; // widest row shown or printed (1728 pixels)
constexpr uint32_t kDcxMagic = 987654321;

struct PcxHeader {
    uint8_t raw[128]; // as read, written back unchanged by the rotation
    uint8_t manufacturer, version, encoding, bitsPerPixel;
    int16_t xMin, yMin, xMax, yMax, hRes, vRes;
    uint8_t palette[48];
    uint8_t reserved, planes;
    int16_t bytesPerLine;
};
PcxHeader parsepcxheader(const uint8_t raw[128]);
bool usable(const PcxHeader& header);

struct PageSource {
    dos::Handle handle = 0;
    int16_t page = -1;
    int16_t pagecount = 0;
    uint32_t offsets[kMaxPages] = {};
    int (*showpage)(dos::Handle handle, int zoom, int delta) = nullptr;
    int (*redraw)(int zoom, int hmove, int vmove) = nullptr;
    uint8_t* (*decoderow)(int width) = nullptr;
    uint8_t* (*decoderowinv)(int width) = nullptr;
    void (*skiprow)(int width) = nullptr;
    int (*rowbytes)() = nullptr;
    int (*rowcount)() = nullptr;
    dos::Handle (*rotatepage)(dos::Handle handle) = nullptr;
    void (*showheader)(bool wait) = nullptr;
    int (*readheader)(dos::Handle handle) = nullptr;
    int (*printall)(dos::Handle handle, int dpi) = nullptr;
};
extern PageSource source;

// The page source's row operations, header and redraw become the PCX ones (a PCX file, or the
// rotated copy of any page).
void usepcxrows();
// A header for a page of `bytesPerLine` x `rows` (the rotated copy of a page that had none).
void makepcxheader(int bytesPerLine, int rows, uint8_t raw[128]);
// The warning that a file holds more pages than the table: once per run.
void warnpages(int shown);

// Recognises the file at `handle` and fills the page source; false when it is no page file, with
// `nopages` set for a DCX file whose table lists no page.
bool identify(dos::Handle handle, bool* nopages = nullptr);

// The PCX header of the page being read, and its operations.
extern PcxHeader pcxheader;
int readheader(dos::Handle handle);
int pcxrowbytes();
int pcxrowcount();
void showheader(bool wait);

// PCX row decoding into the one row buffer. A run may cross a row's end; its rest is pending.
uint8_t* decoderow(int width);
uint8_t* decoderowinv(int width);
void skiprow(int width);
struct RunState {
    uint8_t count = 0;
    uint8_t value = 0;
};
RunState pcxrun();
void setpcxrun(RunState run);

// The buffered reader.
void pvsetfile(dos::Handle handle);
void pvseek(uint32_t offset);
uint32_t pvtell();
uint8_t pvgetbyte();
void pvskip(uint32_t n);
void pvreadbytes(void* buffer, size_t n);
size_t pvread(void* buffer, size_t n); // as many of n bytes as the file still has
uint16_t pvgetword();
bool pvended(); // a read went past the end of the file
dos::Handle pvhandle();

// Forgets the once-per-run warnings (a new run in tests).
void resetwarnings();

} // namespace pagevue
