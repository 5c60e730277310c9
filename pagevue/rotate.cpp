// Rotation by 180 degrees: every row mirrored and PCX-encoded into a memory area that fills from
// its top downwards, spilled to the tag file when full, then replayed in reverse into the
// rotated-page file.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "host/video/video.h"
#include "pagevue/con.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

namespace pagevue {

long rotationarea = 512 * 1024;

namespace {

constexpr int kMaxTags = 49;
constexpr size_t kPiece = 16384;

struct Tag {
    int type; // 1: in the tag file, 2: in memory
    uint32_t length;
    uint32_t position;
};

dos::Handle rotated = -1;
std::string rotatedpath;
uint8_t transfer[kPiece];
// Kept here rather than in the rotation so that a program ending midway removes them too.
dos::Handle tagfile = -1;
std::string tagpath;
uint8_t* area = nullptr;

uint8_t reversebits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void writeall(dos::Handle file, const uint8_t* data, size_t n, int code, const char* message) {
    size_t written = 0;
    if (dos::write(file, data, n, written) != dos::kOk || written < n) die(code, "%s", message);
}

// Copies `length` bytes to the file in pieces through the transfer buffer.
void copyout(dos::Handle to, const uint8_t* from, uint32_t length, int pieceerror, int lasterror,
             const char* message) {
    while (length > 0) {
        size_t n = std::min<size_t>(length, kPiece);
        std::memcpy(transfer, from, n);
        writeall(to, transfer, n, n == kPiece ? pieceerror : lasterror, message);
        from += n;
        length -= uint32_t(n);
    }
}

void discard() {
    if (tagfile >= 0) {
        dos::close(tagfile);
        dos::remove(tagpath);
        tagfile = -1;
    }
    delete[] area;
    area = nullptr;
}

// The page stays unrotated: the message, the key, and the page shown again from its own file.
dos::Handle unrotated(dos::Handle handle, uint32_t pageoffset, const char* message) {
    con::clear();
    con::box(1, 1, 79, 23);
    con::gotoxy(13, 9);
    con::puts(message);
    anykey();
    prog.events &= uint16_t(~kEvRotate);
    prog.mask |= kEvRotate;
    pvsetfile(handle);
    pvseek(pageoffset);
    return handle;
}

} // namespace

void pcxencoderow(const uint8_t* row, int n, uint8_t* out, int& length) {
    length = 0;
    for (int i = 0; i < n;) {
        uint8_t b = row[i];
        int j = i + 1;
        while (j < n && row[j] == b && j - i < 63) ++j;
        int count = j - i;
        if (count >= 2) {
            out[length++] = uint8_t(0xC0 + count);
            out[length++] = b;
        } else if ((b & 0xC0) == 0xC0) {
            out[length++] = 0xC1;
            out[length++] = b;
        } else {
            out[length++] = b;
        }
        i = j;
    }
}

dos::Handle rotatepage(dos::Handle handle) {
    uint32_t pageoffset = pvtell();
    uint32_t ignored = 0;
    bool made = true;
    if (rotated < 0) {
        if (dos::createTemp(".\\", 0, rotated, rotatedpath) != dos::kOk) {
            rotated = -1;
            made = false;
        }
    } else {
        dos::seek(rotated, 0, dos::kSeekSet, ignored);
    }
    if (made && dos::createTemp(".\\", 0, tagfile, tagpath) != dos::kOk) {
        tagfile = -1;
        made = false;
    }
    if (!made)
        return unrotated(
            handle, pageoffset,
            "Can't create temporay file\n\r\272           Please change default drive, and try again");

    if (rotationarea == 0) die(77, "No Memory Available");
    if (rotationarea < 0) die(83, "Could not allocate memory");
    area = new (std::nothrow) uint8_t[size_t(rotationarea)];
    if (!area) die(77, "Memory Alloction Error");
    uint8_t* const top = area + rotationarea;

    con::clear();
    con::box(1, 1, 79, 23);
    uint8_t saved = con::attribute;
    con::attribute = disp.kind.type == kEGAMONO ? 0x8F : 0x97;
    con::putat(22, 13, "ROTATING PAGE  Please wait .....");
    con::attribute = saved;
    video::present();

    source.readheader(handle);
    setpcxrun({});
    int rb = source.rowbytes(), pagerows = source.rowcount();
    int n = std::min(rb, kRowBuffer); // rows are mirrored over what the row buffer holds
    // A PCX page keeps its header; a page of another kind gets one of its size.
    const bool pcx = source.readheader == readheader;
    uint8_t header[128];
    if (pcx)
        std::memcpy(header, pcxheader.raw, 128);
    else
        makepcxheader(n, pagerows, header);
    header[66] = uint8_t(n);
    header[67] = uint8_t(n >> 8);
    size_t written = 0;
    if (dos::write(rotated, header, 128, written) != dos::kOk || written < 128)
        die(11, "Error writing pcx header");

    Tag tags[kMaxTags];
    int ntags = 0;
    uint32_t tagend = 0;
    uint8_t* cur = top;
    uint8_t mirrored[kRowBuffer];
    uint8_t encoded[2 * kRowBuffer];
    for (int r = 0; r < pagerows; ++r) {
        const uint8_t* row = source.decoderow(rb);
        for (int i = 0; i < n; ++i) mirrored[i] = reversebits(row[n - 1 - i]);
        int length = 0;
        pcxencoderow(mirrored, n, encoded, length);
        if (cur - area < length) {
            // One tag is kept for the rows still in memory at the end.
            if (ntags == kMaxTags - 1) {
                discard();
                return unrotated(handle, pageoffset, "Page too large to rotate");
            }
            uint32_t used = uint32_t(top - cur);
            copyout(tagfile, cur, used, 100, 87, "Error writing tag file");
            tags[ntags++] = {1, used, tagend};
            tagend += used;
            cur = top;
        }
        cur -= length;
        std::memcpy(cur, encoded, size_t(length));
    }
    tags[ntags++] = {2, uint32_t(top - cur), uint32_t(cur - area)};

    for (int t = ntags - 1; t >= 0; --t) {
        const Tag& tag = tags[t];
        if (tag.type == 2) {
            copyout(rotated, area + tag.position, tag.length, 87, 87, "Error writing rotated page");
            continue;
        }
        uint32_t position = 0;
        if (dos::seek(tagfile, tag.position, dos::kSeekSet, position) != dos::kOk)
            die(100, "Seek Error on tag file");
        for (uint32_t left = tag.length; left > 0;) {
            size_t want = std::min<size_t>(left, kPiece), got = 0;
            if (dos::read(tagfile, transfer, want, got) != dos::kOk || got < want)
                die(want == kPiece ? 100 : 82, "Error reading tag file");
            writeall(rotated, transfer, want, 87, "Error writing rotated page");
            left -= uint32_t(want);
        }
    }

    dos::seek(rotated, 0, dos::kSeekSet, ignored);
    discard();
    return rotated;
}

void endrotation() {
    discard();
    if (rotated < 0) return;
    dos::close(rotated);
    dos::remove(rotatedpath);
    rotated = -1;
    rotatedpath.clear();
}

} // namespace pagevue
