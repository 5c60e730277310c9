/*
 * Finds a resource file among several candidate paths, reads its strings into memory and serves
 * them by table and index. load() checks the signature, walks the group and entry headers and
 * fills the string arrays, after which text() and tableSize() work from memory alone. The file
 * stays open after a successful load, because loadHelpIndex() and helpTopic() seek in it on
 * demand. Problems met on the way share one global maximum, which becomes the exit status when
 * open() runs out of candidates.
 */
#include "common/ui/resource.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/ui/hint.h"
#include "common/ui/screen.h"
#include "host/dos/dos.h"

namespace ui {

// Only rises, through note(), and is not reset between candidates or after a success.
uint16_t highestProblem = 0;

namespace {

ResourceFile* current = nullptr;

void note(uint16_t problem) {
    if (problem > highestProblem) highestProblem = problem;
}

// Low byte first, built byte by byte: 34h 12h gives 1234h on any host and at any alignment.
uint16_t word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t dword(const uint8_t* p) {
    return word(p) | static_cast<uint32_t>(word(p + 2)) << 16;
}

bool readExactly(dos::Handle h, void* buffer, size_t count) {
    size_t got = 0;
    return dos::read(h, buffer, count, got) == dos::kOk && got == count;
}

// Callers pass 64-bit sums, so an offset past 32 bits is refused here instead of wrapping to a low
// position.
bool seekTo(dos::Handle h, uint64_t position) {
    if (position > 0xFFFFFFFFu) return false;
    uint32_t landed = 0;
    return dos::seek(h, static_cast<int64_t>(position), dos::kSeekSet, landed) == dos::kOk &&
           landed == position;
}

bool readWords(dos::Handle h, uint16_t* out, size_t count) {
    if (count == 0) return true;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[count * 2]);
    if (!raw || !readExactly(h, raw.get(), count * 2)) return false;
    for (size_t i = 0; i < count; ++i) out[i] = word(raw.get() + i * 2);
    return true;
}

// At least one element, so null can only mean lack of memory. loadHelpIndex() depends on this: an
// empty index still leaves helpIds_ non-null, its sign of being loaded.
template <typename T> std::unique_ptr<T[]> allocate(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? count : 1]);
}

} // namespace

ResourceFile* currentResource() {
    return current;
}

ResourceFile::~ResourceFile() {
    // release() compares current with this to detach the hint screen, so current is cleared only
    // afterwards.
    release();
    if (current == this) current = nullptr;
}

// From C:\APP\FDK.EXE come the directory C:\APP and the base FDK, hence .\FDK.RSC, the fallback in
// the current directory, both names in C:\APP, and last C:\APP\FDK.EXE.
std::vector<std::string> ResourceFile::candidates(std::string_view programPath, std::string_view fallback) {
    std::string directory, base;
    const size_t slash = programPath.rfind('\\');
    const size_t colon = programPath.find(':');
    if (slash != std::string_view::npos) {
        directory = programPath.substr(0, slash);
        base = programPath.substr(slash + 1);
    } else if (colon != std::string_view::npos) {
        directory = programPath.substr(0, colon + 1);
        base = programPath.substr(colon + 1);
    } else {
        base = programPath;
    }
    if (const size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);

    auto in = [](const std::string& dir, std::string_view name) {
        if (dir.empty()) return std::string(name);
        return dir + (dir.back() == ':' ? "" : "\\") + std::string(name);
    };
    const std::string fallbackName(fallback);
    return {in(".", base + ".RSC"), in(".", fallbackName), in(directory, base + ".RSC"),
            in(directory, fallbackName), in(directory, base + ".EXE")};
}

bool ResourceFile::load(std::string_view path, uint16_t group, uint16_t entry, uint16_t minVersion,
                        uint16_t maxVersion) {
    // Whatever was loaded before goes first, even if this load then fails.
    release();
    dos::Handle h = 0;
    if (dos::open(path, dos::kRead | dos::kDenyNone, h) != dos::kOk) {
        note(kProblemOpen);
        return false;
    }
    // handle_ is set only at the end, so until then each failure must close h itself.
    auto fail = [&](uint16_t problem) {
        note(problem);
        freeStrings();
        dos::close(h);
        return false;
    };

    uint8_t head[12];
    if (!readExactly(h, head, 2)) return fail(kProblemRead);
    uint32_t base = 0;
    if (head[0] == 'M' && head[1] == 'Z') {
        if (!readExactly(h, head + 2, 4)) return fail(kProblemRead);
        // The header counts 512-byte pages and the bytes used in the last one, 0 meaning a full
        // page. With 3 pages and 80 bytes the image ends at 2 * 512 + 80 = 1104, where the
        // resource data starts.
        uint32_t lastPage = word(head + 2);
        const uint32_t pages = word(head + 4);
        if (lastPage == 0) lastPage = 512;
        if (pages == 0) return fail(kProblemRead);
        base = (pages - 1) * 512 + lastPage;
        if (!seekTo(h, base) || !readExactly(h, head, 2)) return fail(kProblemRead);
    }
    if (head[0] != 'R' || head[1] != 'A') return fail(kProblemRead);
    if (!readExactly(h, head, 2)) return fail(kProblemRead);
    if (head[0] != 0x05 || head[1] != 0x01) return fail(kProblemVersion);

    uint16_t foundGroup = 0;
    uint32_t stringOffset = 0, helpOffset = 0;
    bool found = false;
    // Each group is a 4-byte header followed by 12-byte entries up to one with id 0; the next
    // group header follows directly.
    while (!found) {
        if (!readExactly(h, head, 4)) return fail(kProblemRead);
        const uint16_t id = word(head), length = word(head + 2);
        if (id == 0) return fail(kProblemRead);
        if (group && id != group) {
            // A length below the header would never move on.
            if (length < 4) return fail(kProblemRead);
            uint32_t at = 0;
            // The length includes the 4 header bytes already read.
            if (dos::seek(h, length - 4, dos::kSeekCur, at) != dos::kOk) return fail(kProblemRead);
            note(kProblemGroup);
            continue;
        }
        for (;;) {
            if (!readExactly(h, head, 12)) return fail(kProblemRead);
            const uint16_t entryId = word(head), version = word(head + 2);
            if (entryId == 0) break;
            if (entryId != entry) {
                note(kProblemEntry);
                continue;
            }
            if (version < minVersion || version > maxVersion) {
                note(kProblemEntryVersion);
                continue;
            }
            foundGroup = id;
            stringOffset = dword(head + 4);
            helpOffset = dword(head + 8);
            found = true;
            break;
        }
    }

    if (!seekTo(h, uint64_t(base) + stringOffset) || !readExactly(h, head, 6)) return fail(kProblemRead);
    const uint32_t size = word(head), count = word(head + 2), tables = word(head + 4);
    // Six bytes of header, then the 16-bit arrays: 2 tables and 10 strings take 6 + 4 + 20 = 30
    // bytes, and the rest of size is text.
    const uint32_t arrays = 6 + 2 * tables + 2 * count;
    // A block smaller than its own arrays is damaged.
    if (size < arrays) return fail(kProblemRead);
    const size_t dataSize = size - arrays;

    tableStarts_ = allocate<uint16_t>(tables);
    offsets_ = allocate<uint16_t>(count);
    textData_ = allocate<char>(dataSize + 1);
    if (!tableStarts_ || !offsets_ || !textData_) return fail(kProblemMemory);
    if (!readWords(h, tableStarts_.get(), tables) || !readWords(h, offsets_.get(), count) ||
        !readExactly(h, textData_.get(), dataSize))
        return fail(kProblemRead);
    // Ends a last string that lacks its own NUL inside the buffer.
    textData_[dataSize] = '\0';
    textSize_ = dataSize;
    tableCount_ = static_cast<int>(tables);
    stringCount_ = static_cast<int>(count);

    groupId_ = foundGroup;
    entryId_ = entry;
    helpPosition_ = static_cast<uint32_t>(uint64_t(base) + helpOffset);
    handle_ = h;
    return true;
}

ResourceFile& ResourceFile::open(Screen* screen, uint16_t group, uint16_t entry, uint16_t minVersion,
                                 uint16_t maxVersion, ResourceFile* resource, std::string_view fallback,
                                 std::string_view programPath) {
    // Replaced on the next call without a resource, which destroys the object returned before.
    static std::unique_ptr<ResourceFile> made;
    if (!resource) {
        made = std::make_unique<ResourceFile>();
        resource = made.get();
    }
    const std::string path = programPath.empty() ? dos::programPath() : std::string(programPath);
    const std::vector<std::string> tried = candidates(path, fallback);
    for (const std::string& candidate : tried) {
        if (!resource->load(candidate, group, entry, minVersion, maxVersion)) continue;
        current = resource;
        if (screen) setHintScreen(screen);
        return *resource;
    }
    resource->handle_ = 0;
    const std::string message = "Error opening resource file\n" + tried.back() + "\n";
    size_t written = 0;
    dos::write(dos::kStdout, message.data(), message.size(), written);
    std::exit(highestProblem);
}

int ResourceFile::tableSize(int table) const {
    if (table < 0 || table >= tableCount_) return 0;
    const int start = tableStarts_[table];
    if (start >= stringCount_) return 0;
    // The table ends where the next table (by position) begins.
    int end = stringCount_;
    // Starts need not ascend. With starts 0, 8, 5 and 12 strings the sizes are 5, 4 and 3.
    for (int t = 0; t < tableCount_; ++t)
        if (tableStarts_[t] > start && tableStarts_[t] < end) end = tableStarts_[t];
    return end - start;
}

const char* ResourceFile::text(int table, int index) const {
    if (index < 0 || index >= tableSize(table)) return "";
    const uint16_t offset = offsets_[tableStarts_[table] + index];
    if (offset >= textSize_) return "";
    return textData_.get() + offset;
}

ResourceFile::HelpIndex ResourceFile::loadHelpIndex() {
    if (helpIds_) return HelpIndex::Loaded;
    if (!handle_) return HelpIndex::Missing;
    if (!seekTo(handle_, helpPosition_)) {
        // Closing the handle makes later calls answer Missing at once; after Damaged or NoMemory
        // the position is unchanged, so a later call tries again.
        dos::close(handle_);
        handle_ = 0;
        return HelpIndex::Missing;
    }
    uint8_t head[2];
    if (!readExactly(handle_, head, 2)) return HelpIndex::Damaged;
    const uint16_t count = word(head);
    auto ids = allocate<uint16_t>(count);
    auto sizes = allocate<uint16_t>(count);
    if (!ids || !sizes) return HelpIndex::NoMemory;
    if (!readWords(handle_, ids.get(), count) || !readWords(handle_, sizes.get(), count))
        return HelpIndex::Damaged;
    uint32_t at = 0;
    if (dos::seek(handle_, 0, dos::kSeekCur, at) != dos::kOk) return HelpIndex::Damaged;
    helpIds_ = std::move(ids);
    helpSizes_ = std::move(sizes);
    helpCount_ = count;
    // From here on the position is that of the first topic text, no longer of the index.
    helpPosition_ = at;
    return HelpIndex::Loaded;
}

bool ResourceFile::helpTopic(uint16_t id, std::string& text) {
    text.clear();
    if (loadHelpIndex() != HelpIndex::Loaded || !handle_) return false;
    for (int i = helpCount_ - 1; i >= 0; --i) {
        if (helpIds_[i] != id) continue;
        uint64_t offset = 0;
        // Topic texts lie back to back in index order: sizes 100, 40, 60 put the third at 140.
        for (int j = 0; j < i; ++j) offset += helpSizes_[j];
        text.resize(helpSizes_[i]);
        if (!seekTo(handle_, helpPosition_ + offset) || !readExactly(handle_, text.data(), text.size())) {
            text.clear();
            return false;
        }
        return true;
    }
    return false;
}

void ResourceFile::freeStrings() {
    textData_.reset();
    tableStarts_.reset();
    offsets_.reset();
    textSize_ = 0;
    tableCount_ = stringCount_ = 0;
}

void ResourceFile::release() {
    if (handle_) dos::close(handle_);
    handle_ = 0;
    freeStrings();
    helpIds_.reset();
    helpSizes_.reset();
    helpCount_ = 0;
    helpPosition_ = 0;
    // Only the hint screen is detached; current keeps pointing here until the destructor runs or
    // open() sets another.
    if (current == this) setHintScreen(nullptr);
}

} // namespace ui
