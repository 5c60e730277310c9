// The program: its state, the key loop, the prompts and the two message routines.
#pragma once

#include <cstdint>
#include <string>

#include "host/dos/dos.h"

namespace pagevue {

// Key event word.
enum : uint16_t {
    kEvHorizontal = 0x01,
    kEvVertical = 0x02,
    kEvPage = 0x04,
    kEvZoom = 0x08,
    kEvPrint = 0x10,
    kEvRotate = 0x40,
    kEvInverse = 0x80,
    kEvOpen = 0x2000,
    kEvHelp = 0x4000,
    kEvLeave = 0x8000,
};
constexpr uint16_t kInitialMask = 0xE0FF;
constexpr uint16_t kDefaultMask = 0xE0DF;

struct Program {
    int zoom = 4;
    int printonly = 0;   // -l printer number, 0 when viewing
    int displaytype = 0; // -d
    bool pause = false;
    bool headerpending = false;
    dos::Handle handle = -1; // the page file itself (the page source may read a rotated copy)
    std::string filename;
    std::string opened; // the open file as messages name it: the name that opened, or its origin
    uint16_t events = 0;
    int16_t hdelta = 0, vdelta = 0, pagedelta = 0, zoomdelta = 0;
    uint16_t mask = kInitialMask;
    uint8_t startmode = 3;
    dos::Handle printstream = dos::kStdprn;
    int printerchoice = 1;
    bool printing = false;
    bool reopen = false; // a message asked for the file-name prompt
};
extern Program prog;

// Ends the program: screen restored, message in a box, exit status the low byte of `code`.
[[noreturn]] void die(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// When set, die calls it with the exit status instead of ending the process (a fuzz target that
// goes on with its next input); it must not return.
extern void (*dieescape)(int status);
// A non-fatal message: shown with the press-any-key prompt; the file-name prompt follows as
// soon as the caller is back in the main loop.
void reporterror(const char* format, ...) __attribute__((format(printf, 1, 2)));
void anykey(); // the press-any-key prompt; Esc ends the program

// Keys waiting are turned into event bits and deltas; returns the event word AND mask.
uint16_t readkeys(uint16_t mask);
int16_t takehdelta();
int16_t takevdelta();
int16_t takepagedelta();
int16_t takezoomdelta();

int keystep(); // one step of the key loop: 0 leave, 2 refused move, else 1
void helpscreen();
void fileprompt(); // asks for a name until one opens; Esc ends the program
bool openbyname(const std::string& name, dos::Handle& handle); // with the extension retries
void openanother(int zoom);                                    // the prompt, then the new file's first page
void usage();

int run(int argc, char** argv); // the whole program; returns its exit status

// Back to a fresh program state (tests).
void resetprogram();

} // namespace pagevue
