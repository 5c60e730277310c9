// Byte layouts of the records exchanged with the CAS manager: the control file (header, file
// transfer records), the date and time records of the date and time calls, and the records of
// the vendor functions. These are wire formats: every struct has alignment 1, little-endian
// multi-byte fields and a fixed size, so a record is copied to or from a buffer as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace cas {

// ---- Little-endian helpers ----------------------------------------------------------------

inline uint16_t loadLe16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void storeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// An integer field kept as little-endian bytes, whatever the host's byte order and alignment.
template <typename T> struct LeInt {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4));
    uint8_t bytes[sizeof(T)] = {};

    T get() const {
        using U = std::make_unsigned_t<T>;
        return T(sizeof(T) == 2 ? U(loadLe16(bytes)) : U(loadLe32(bytes)));
    }
    void set(T v) {
        using U = std::make_unsigned_t<T>;
        if constexpr (sizeof(T) == 2)
            storeLe16(bytes, U(v));
        else
            storeLe32(bytes, U(v));
    }
    operator T() const { return get(); }
    LeInt& operator=(T v) {
        set(v);
        return *this;
    }
};
using LeU16 = LeInt<uint16_t>;
using LeI16 = LeInt<int16_t>;
using LeU32 = LeInt<uint32_t>;
using LeI32 = LeInt<int32_t>;

// ---- String fields --------------------------------------------------------------------------

// Fixed-width string fields hold at most N - 1 characters, NUL-terminated and zero-padded.
template <size_t N> void setField(char (&field)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}
// The text of a field, up to its first NUL; a field without one gives all N characters.
template <size_t N> std::string fieldText(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// ---- Packed DOS date and time ---------------------------------------------------------------

inline uint16_t packDosDate(unsigned year, unsigned month, unsigned day) {
    return uint16_t(((year - 1980) & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
}
inline uint16_t packDosTime(unsigned hour, unsigned minute, unsigned second) {
    return uint16_t((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F));
}
struct DosDate {
    unsigned year, month, day;
};
struct DosTime {
    unsigned hour, minute, second;
};
inline DosDate unpackDosDate(uint16_t d) {
    return {1980u + (d >> 9), (d >> 5) & 0x0Fu, d & 0x1Fu};
}
inline DosTime unpackDosTime(uint16_t t) {
    return {unsigned(t >> 11), (t >> 5) & 0x3Fu, (t & 0x1Fu) * 2};
}

#pragma pack(push, 1)

// ---- Date and time records of 0Ah-0Dh ---------------------------------------------------------

struct DateRecord {
    LeU16 year; // full year, e.g. 1992
    uint8_t day;
    uint8_t month; // 1-12
};
static_assert(sizeof(DateRecord) == 4);

struct TimeRecord {
    uint8_t minute;
    uint8_t hour;
    uint8_t hundredths; // never touched by the calling layer
    uint8_t second;
};
static_assert(sizeof(TimeRecord) == 4);

// ---- Control file -----------------------------------------------------------------------------

enum : uint8_t { kEventSend = 0, kEventReceive = 1, kEventPolledSend = 2, kEventPolledReceive = 3 };
enum : uint8_t { kTransferFine = 0, kTransferStandard = 1, kTransferBinary = 2 };

// Event files by number: 0 the control file, 1 to n the documents, and this one the pages the
// event sends (for a fax that came in, the pages it brought) as a glue page file.
constexpr uint16_t kPagesFileNumber = 999;

struct ControlFileHeader {
    uint8_t eventType;     // kEvent...
    uint8_t transferType;  // kTransfer...
    LeI16 eventStatus;     // 0-5 a state, other positive unnamed, negative a CAS error code
    LeU16 eventTime;       // packed DOS time
    LeU16 eventDate;       // packed DOS date
    LeU16 fileCount;       // number of file transfer records
    LeU16 firstFileOffset; // offset of the first file transfer record in the file
    char phoneNumber[47];
    char applicationTag[64];
    uint8_t reserved1;
    uint8_t connectSeconds;
    uint8_t connectMinutes;
    uint8_t connectHours;
    LeU32 totalPages;
    LeU32 pagesSent;
    LeU16 filesSent;
    uint8_t coverPage; // 1 = send a cover page
    LeU16 errorCount;
    uint8_t reserved2[78];
    char remoteCsid[21];
    char destinationName[32];
    char senderName[32];
    char logoPath[80];
};
static_assert(sizeof(ControlFileHeader) == 383);
static_assert(offsetof(ControlFileHeader, eventStatus) == 0x02);
static_assert(offsetof(ControlFileHeader, eventTime) == 0x04);
static_assert(offsetof(ControlFileHeader, eventDate) == 0x06);
static_assert(offsetof(ControlFileHeader, fileCount) == 0x08);
static_assert(offsetof(ControlFileHeader, firstFileOffset) == 0x0A);
static_assert(offsetof(ControlFileHeader, phoneNumber) == 0x0C);
static_assert(offsetof(ControlFileHeader, applicationTag) == 0x3B);
static_assert(offsetof(ControlFileHeader, reserved1) == 0x7B);
static_assert(offsetof(ControlFileHeader, connectSeconds) == 0x7C);
static_assert(offsetof(ControlFileHeader, totalPages) == 0x7F);
static_assert(offsetof(ControlFileHeader, pagesSent) == 0x83);
static_assert(offsetof(ControlFileHeader, filesSent) == 0x87);
static_assert(offsetof(ControlFileHeader, coverPage) == 0x89);
static_assert(offsetof(ControlFileHeader, errorCount) == 0x8A);
static_assert(offsetof(ControlFileHeader, reserved2) == 0x8C);
static_assert(offsetof(ControlFileHeader, remoteCsid) == 0xDA);
static_assert(offsetof(ControlFileHeader, destinationName) == 0xEF);
static_assert(offsetof(ControlFileHeader, senderName) == 0x10F);
static_assert(offsetof(ControlFileHeader, logoPath) == 0x12F);

enum : uint8_t { kFileAscii = 0, kFilePcx = 1, kFileDcx = 2, kFilePrinterText = 16 };
// Documents of today; a program that knows only the kinds above sends them as binary files.
enum : uint8_t { kFilePdf = 32, kFilePostScript = 33, kFilePng = 34, kFileJpeg = 35, kFileTiff = 36 };

struct FileTransferRecord {
    uint8_t fileType;      // kFile...
    uint8_t textSize;      // 0 = 80 columns, 1 = 132 columns
    uint8_t fileStatus[5]; // status and bytes transmitted, kept by the manager
    LeU32 fileSize;
    LeU16 pagesSent;
    LeU16 pageCount;
    char path[80];
    uint8_t reserved[33];
};
static_assert(sizeof(FileTransferRecord) == 128);
static_assert(offsetof(FileTransferRecord, textSize) == 0x01);
static_assert(offsetof(FileTransferRecord, fileStatus) == 0x02);
static_assert(offsetof(FileTransferRecord, fileSize) == 0x07);
static_assert(offsetof(FileTransferRecord, pagesSent) == 0x0B);
static_assert(offsetof(FileTransferRecord, pageCount) == 0x0D);
static_assert(offsetof(FileTransferRecord, path) == 0x0F);
static_assert(offsetof(FileTransferRecord, reserved) == 0x5F);

// ---- Vendor records ---------------------------------------------------------------------------

struct ExternalDataBlock {
    uint8_t casMajor;
    uint8_t casMinor;
    char casDirectory[68]; // the directory holding the CAS software
    char phonebookFile[13];
    char logoFile[13];          // in the CAS directory
    char senderAndStation[160]; // default sender name, station identifier, reserved
};
static_assert(sizeof(ExternalDataBlock) == 256);
static_assert(offsetof(ExternalDataBlock, casDirectory) == 0x02);
static_assert(offsetof(ExternalDataBlock, phonebookFile) == 0x46);
static_assert(offsetof(ExternalDataBlock, logoFile) == 0x53);
static_assert(offsetof(ExternalDataBlock, senderAndStation) == 0x60);

constexpr uint16_t kRightAdministrator = 0x10;

struct UserRecord {
    char userName[80]; // login name; for the search ACh, the text searched for
    LeU16 userNumber;  // 0 = none; 0 written with ABh creates a user
    LeU16 boardMask2;  // bit n = board n + 1
    LeU16 boardMask1;  // bit n = board n + 1
    LeU16 rights;      // kRight...
    char password[16];
    DateRecord firstDate;
    DateRecord secondDate;
    char displayName[80];
};
static_assert(sizeof(UserRecord) == 192);
static_assert(offsetof(UserRecord, userNumber) == 80);
static_assert(offsetof(UserRecord, boardMask2) == 82);
static_assert(offsetof(UserRecord, boardMask1) == 84);
static_assert(offsetof(UserRecord, rights) == 86);
static_assert(offsetof(UserRecord, password) == 88);
static_assert(offsetof(UserRecord, firstDate) == 104);
static_assert(offsetof(UserRecord, secondDate) == 108);
static_assert(offsetof(UserRecord, displayName) == 112);

// Numbers are named by the label of the server information window that shows them.
struct ServerInfoRecord {
    uint8_t unused0[6];
    LeU32 upSeconds; // label 290: days.hh:mm:ss
    uint8_t unused1;
    uint8_t boardCount; // label 293
    LeU16 value289;
    LeU16 value288;
    LeU16 value287;
    LeU16 userListStamp; // label 294; changes whenever the user list changes
    uint8_t unused2[6];
    LeU16 templateUserBefore; // user number + 1 is the template user
    LeI32 value291;
    uint8_t unused3[16];
    LeI32 value292;
    uint8_t unused4[5];
    LeU16 flags; // labels 297-303
    uint8_t unused5[7];
};
static_assert(sizeof(ServerInfoRecord) == 66);
static_assert(offsetof(ServerInfoRecord, upSeconds) == 0x06);
static_assert(offsetof(ServerInfoRecord, value289) == 0x0C);
static_assert(offsetof(ServerInfoRecord, value288) == 0x0E);
static_assert(offsetof(ServerInfoRecord, value287) == 0x10);
static_assert(offsetof(ServerInfoRecord, boardCount) == 0x0B);
static_assert(offsetof(ServerInfoRecord, userListStamp) == 0x12);
static_assert(offsetof(ServerInfoRecord, templateUserBefore) == 0x1A);
static_assert(offsetof(ServerInfoRecord, value291) == 0x1C);
static_assert(offsetof(ServerInfoRecord, value292) == 0x30);
static_assert(offsetof(ServerInfoRecord, flags) == 0x39);

// The desk's table of board status records holds this many boards.
constexpr size_t kBoardTableSize = 8;

struct BoardStatusRecord {
    char configuration; // S/s send, R/r receive, B/b both; else no status
    char state;         // S/s sending, R/r receiving, D/d dialing, A/a canceled, I/i idle
    char sender[80];
    char destination[80];
    char phoneNumber[52];
};
static_assert(sizeof(BoardStatusRecord) == 214);
static_assert(offsetof(BoardStatusRecord, sender) == 2);
static_assert(offsetof(BoardStatusRecord, destination) == 82);
static_assert(offsetof(BoardStatusRecord, phoneNumber) == 162);

struct CodeListRecord {
    uint8_t codes[32];   // ended by the first zero byte
    uint8_t numbers[32]; // ended by the first zero byte
};
static_assert(sizeof(CodeListRecord) == 64);
static_assert(offsetof(CodeListRecord, numbers) == 32);

struct DestinationCheckRecord {
    uint8_t zero[9];
    char faxNumber[47];
    char billing[64];
};
static_assert(sizeof(DestinationCheckRecord) == 120);
static_assert(offsetof(DestinationCheckRecord, faxNumber) == 9);
static_assert(offsetof(DestinationCheckRecord, billing) == 56);

#pragma pack(pop)

// ---- Copying records to and from byte buffers ---------------------------------------------------

template <typename R> void clearRecord(R& record) {
    static_assert(std::is_trivially_copyable_v<R>);
    std::memset(static_cast<void*>(&record), 0, sizeof(R));
}
template <typename R> std::span<uint8_t, sizeof(R)> recordBytes(R& record) {
    static_assert(std::is_trivially_copyable_v<R> && alignof(R) == 1);
    return std::span<uint8_t, sizeof(R)>(reinterpret_cast<uint8_t*>(&record), sizeof(R));
}
template <typename R> std::span<const uint8_t, sizeof(R)> recordBytes(const R& record) {
    static_assert(std::is_trivially_copyable_v<R> && alignof(R) == 1);
    return std::span<const uint8_t, sizeof(R)>(reinterpret_cast<const uint8_t*>(&record), sizeof(R));
}
// Fills `record` from the start of `bytes`; false (record cleared) when there are too few bytes.
template <typename R> bool loadRecord(std::span<const uint8_t> bytes, R& record) {
    static_assert(std::is_trivially_copyable_v<R>);
    if (bytes.size() < sizeof(R)) {
        clearRecord(record);
        return false;
    }
    std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof(R));
    return true;
}

} // namespace cas
