// The resource file: the program's texts by (table, index) and its help topics, found beside
// the program or appended to it behind an "MZ" image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Screen;

// Problem codes; the highest one met is the exit status when no candidate loads.
enum : uint16_t {
    kProblemOpen = 1,
    kProblemRead = 2,    // read error, bad signature, failed seek, no match in the container
    kProblemVersion = 4, // format version bytes other than 05h 01h
    kProblemGroup = 5,   // a group skipped for its id
    kProblemEntry = 6,   // an entry with another id passed over
    kProblemEntryVersion = 7,
    kProblemMemory = 8,
};
extern uint16_t highestProblem;

class ResourceFile {
public:
    ResourceFile() = default;
    ~ResourceFile();
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;

    // Finds and loads the file for `entry` (group 0: any group) with a version in
    // [minVersion, maxVersion]; `fallback` is the program's own file name ("FDK.RSC"). Without
    // `resource` a new object is made. Ends the program with the highest problem code when no
    // candidate loads. On success the object becomes the current resource file, and `screen`,
    // when given, gets its bottom row cleared and becomes the screen of the hint line.
    static ResourceFile& open(Screen* screen, uint16_t group, uint16_t entry, uint16_t minVersion,
                              uint16_t maxVersion, ResourceFile* resource, std::string_view fallback,
                              std::string_view programPath = {});

    // The candidate paths for a program path, in search order.
    static std::vector<std::string> candidates(std::string_view programPath, std::string_view fallback);

    // Loads one candidate; false (problems noted in highestProblem) when it does not load.
    bool load(std::string_view path, uint16_t group, uint16_t entry, uint16_t minVersion,
              uint16_t maxVersion);

    // The string of (table, index); "" for one the file does not hold.
    const char* text(int table, int index) const;
    int tableCount() const { return tableCount_; }
    int stringCount() const { return stringCount_; }
    // Strings in `table` (0 for a table the file does not hold).
    int tableSize(int table) const;

    // The help index, read on first use. Loaded: topics can be looked up. Missing: no file or
    // no help block to seek to. Damaged: the index could not be read whole.
    enum class HelpIndex { Loaded, Missing, Damaged, NoMemory };
    HelpIndex loadHelpIndex();
    bool helpLoaded() const { return helpIds_ != nullptr; }
    int helpCount() const { return helpCount_; }
    // The text of topic `id` (the later one when the id occurs twice): false when there is no
    // such topic or its text cannot be read whole.
    bool helpTopic(uint16_t id, std::string& text);

    void release();

    bool isOpen() const { return handle_ != 0; }
    int16_t handle() const { return handle_; }
    uint16_t groupId() const { return groupId_; }
    uint16_t entryId() const { return entryId_; }
    uint32_t helpPosition() const { return helpPosition_; }

private:
    void freeStrings();

    std::unique_ptr<char[]> textData_;
    size_t textSize_ = 0; // bytes of string data, a NUL always follows
    std::unique_ptr<uint16_t[]> tableStarts_;
    std::unique_ptr<uint16_t[]> offsets_;
    int tableCount_ = 0, stringCount_ = 0;
    std::unique_ptr<uint16_t[]> helpIds_;
    std::unique_ptr<uint16_t[]> helpSizes_;
    int helpCount_ = 0;
    int16_t handle_ = 0;
    uint32_t helpPosition_ = 0;
    uint16_t groupId_ = 0;
    uint16_t entryId_ = 0;
};

// The current resource file (the last one opened), or nullptr.
ResourceFile* currentResource();

} // namespace ui
