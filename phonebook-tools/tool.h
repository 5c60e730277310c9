// What TXTBOOK and BINBOOK share: messages prefixed with the program's name, the console, the
// command-line flag syntax, the start-up (banner, workstation manager check, session), the store
// with duplicate handling, the statistics counters and the session close.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbtools {

// Standard output and standard input. Keys and lines are read from standard input; when it is
// not a character device the key is echoed with a new line, as a console would have shown it.
class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view text);
    virtual void flush();
    // The next byte of input, or -1 at its end.
    virtual int readByte();
    // Whether input comes from a terminal (which echoes lines by itself).
    virtual bool interactive();
    // One key from a terminal as it is typed, without Enter and without echo: its byte, kOtherKey
    // for a key that sends a sequence (arrows, function keys), or -1 at the end of input.
    static constexpr int kOtherKey = 0x100;
    virtual int readKey();
};

enum class Status : int { Ok = 0, Failed = 1 };

struct Counters {
    unsigned added = 0;
    unsigned groupsAdded = 0;
    unsigned skipped = 0;
    unsigned errors = 0;
};

// A flag argument split into its letter and value ("/V:PUB" -> 'V', "PUB").
struct Flag {
    char letter = 0; // upper case
    std::string value;
};
std::optional<Flag> parseFlag(std::string_view argument);
// Visibility by name (PRV, SHR, PUB, any case).
std::optional<uint16_t> visibilityByName(std::string_view name);
// Upper-cased, with `extension` (".APB") added when the last component has none.
std::string normaliseFileName(std::string_view argument, std::string_view extension);

enum class StoreOutcome { Stored, Skipped, Aborted, Failed };

// What the manager answered a store: AX and BX.
struct StoreAnswer {
    int16_t result = 0;
    uint16_t id = 0;
};

// The settings both programs take from their flags.
struct ImportSettings {
    bool quiet = false;
    uint16_t visibility = 0;
};

class Tool {
public:
    // `duplicatePrompt` follows the program's name in the question asked after a duplicate.
    Tool(std::string name, std::string duplicatePrompt, Console& console)
        : name_(std::move(name)), duplicatePrompt_(std::move(duplicatePrompt)), console_(console) {}

    const std::string& name() const { return name_; }
    Console& console() { return console_; }

    // One message line: the program's name, ": " and the text.
    void say(std::string_view text);
    void sayf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Text as it stands, without prefix or new line.
    void print(std::string_view text);

    // Banner: an empty line, "<NAME>, Version 2.1", `purpose` and an empty line.
    void banner(std::string_view purpose);
    // The workstation manager check; a failure is reported and gives false.
    bool checkWorkstationManager();
    // Opens the phonebook session asking for the name and id fields; a failure is reported.
    bool openSession(bool quiet);
    void closeSession();
    // The check and the session open before the arguments are processed. Quiet takes effect
    // from where it appears, but a /Q anywhere before a /H also keeps the session message quiet.
    bool startUp(const std::vector<std::string>& arguments);
    uint16_t session() const { return session_; }

    // Asks `prompt` (already prefixed) until one of `keys` is typed (any case); echoes it and
    // returns it in upper case. End of input answers as `onEnd`. On a terminal a key answers
    // without Enter, Ctrl-C answers as `onEnd`, and any other key is answered with the keys
    // that count.
    char askKey(std::string_view prompt, std::string_view keys, char onEnd);
    // A line of input, at most `maximum` characters kept.
    std::string readLine(size_t maximum);

    // Stores an entry. `build(name, replaceId)` makes the store request; a duplicate asks
    // Abort, Rename, Update or Skip and stores again as answered. Every failed store counts an
    // error; `name` ends as the name last used and `id` as the id stored. `answered`: the
    // first store was sent ahead already and this is its answer.
    StoreOutcome store(const std::function<std::vector<uint8_t>(const std::string& name,
                                                                std::optional<uint16_t> replaceId)>& build,
                       std::string& name, uint16_t& id, Counters& counters,
                       std::optional<StoreAnswer> answered = std::nullopt);

    // Says what became of an entry that was not stored: "Skipped." (counted) or "Aborted.".
    // True after an abort.
    bool sayNotStored(StoreOutcome outcome, Counters& counters);

    void statistics(const Counters& counters, bool withGroups);

private:
    char askTypedKey(std::string_view prompt, std::string_view keys, char onEnd);

    std::string name_;
    std::string duplicatePrompt_;
    Console& console_;
    uint16_t session_ = 0;
    bool sessionOpen_ = false;
    bool lineEndPending_ = false;
};

enum class FileOutcome { Processed, NotOpened, Aborted };

// Either program around its import: the banner, the usage when there is no argument, the
// start-up, then the arguments in order until a file's run is aborted or help is asked. A flag
// is /Q, /V, /H or /?, or one of the program's own that `ownFlag` takes (false: not taken); any
// other argument names a file, with `extension` when it has none, for `processFile`. Returns the
// exit status: Failed as well when files were named and none of them could be opened.
struct ImportProgram {
    std::string_view purpose, usage, extension;
    std::function<bool(const Flag& flag, const std::string& argument)> ownFlag;
    std::function<FileOutcome(const std::string& path)> processFile;
};
int runImport(Tool& tool, const std::vector<std::string>& arguments, ImportSettings& settings,
              const ImportProgram& program);

} // namespace pbtools
