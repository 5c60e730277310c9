// The small batch interpreter behind exec of a .BAT file: the commands the installer's
// templates write (ECHO, SET, REM, drive and CD changes, program lines). Any other command is
// reported on standard error with its file and line, and the batch goes on, as COMMAND does
// after a bad command.
#include "host/dos/internal.h"
#include "host/trace.h"

#include <cctype>

namespace dos {

using namespace detail;

namespace {

void say(Handle handle, const std::string& text) {
    size_t written = 0;
    std::string line = text + "\r\n";
    write(handle, line.data(), line.size(), written);
}

// %0 to %9 from the batch's arguments, %% as one %, %NAME% from the environment.
std::string expand(std::string_view line, const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next >= '0' && next <= '9') {
            const size_t n = static_cast<size_t>(next - '0');
            if (n < args.size()) out += args[n];
            ++i;
        } else {
            const size_t close = line.find('%', i + 1);
            if (close == std::string_view::npos) {
                out += line.substr(i);
                break;
            }
            out += getEnv(asciiUpper(line.substr(i + 1, close - i - 1)));
            i = close;
        }
    }
    return out;
}

// The commands of COMMAND that this interpreter does not carry out.
bool unsupportedCommand(const std::string& word) {
    static const char* const kCommands[] = {"IF",    "GOTO", "FOR",  "CALL",  "PAUSE", "SHIFT", "PATH",
                                            "PROMPT", "CLS", "COPY", "DEL",   "ERASE", "REN",   "RENAME",
                                            "TYPE",  "DIR",  "MD",   "MKDIR", "RD",    "RMDIR", "CTTY",
                                            "EXIT",  "VER",  "VOL",  "DATE",  "TIME",  "BREAK", "VERIFY",
                                            "LH",    "LOADHIGH", "CHCP"};
    for (const char* command : kCommands)
        if (word == command) return true;
    return false;
}

// Batch files started from batch files run inside this one; deeper than this they are refused
// as DOS refuses a program when memory runs out, so one that names itself cannot exhaust the stack.
constexpr int kMostNestedBatches = 32;
int nestedBatches = 0;

// Runs a program line as COMMAND looks: the current directory first, a program there before a
// batch file of the same name, then PATH.
Error runLine(const std::string& program, const std::string& tail, int& status) {
    if (program.find_first_of("\\/:") == std::string::npos) {
        const std::string here = std::string(1, static_cast<char>('A' + currentDrive())) + ":" + program;
        const Error error = exec(here, tail, status);
        if (error != kFileNotFound && error != kPathNotFound) return error;
        uint8_t attributes = 0;
        if (getAttributes(here + ".BAT", attributes) == kOk) return exec(here + ".BAT", tail, status);
    }
    return exec(program, tail, status);
}

} // namespace

Error detail::runBatch(std::string_view path, std::string_view commandTail, int& exitStatus) {
    if (nestedBatches >= kMostNestedBatches) return kInsufficientMemory;
    struct Nesting {
        Nesting() { ++nestedBatches; }
        ~Nesting() { --nestedBatches; }
    } nesting;
    std::string text;
    if (Error error = readWholeFile(path, text)) return error;
    host::trace("batch " + std::string(path));

    std::vector<std::string> args = splitCommandTail(commandTail);
    args.insert(args.begin(), std::string(path));
    const std::string name = std::string(path.substr(path.find_last_of("\\/:") + 1));
    exitStatus = 0;
    bool echo = true;
    int number = 0;
    for (const std::string_view raw : textLines(text)) {
        ++number;
        const std::string expanded = expand(raw, args);
        std::string_view line = trimmed(expanded);
        const bool quiet = !line.empty() && line.front() == '@';
        if (quiet) line = trimmed(line.substr(1));
        // A label only marks a place for GOTO: never shown, never run.
        if (line.empty() || line.front() == ':') continue;
        size_t cut = line.find_first_of(" \t");
        std::string word = asciiUpper(line.substr(0, cut));
        std::string rest(cut == std::string_view::npos ? "" : trimmed(line.substr(cut)));
        // "CD\DIR" needs no blank after the command.
        if (word.rfind("CD\\", 0) == 0 || word.rfind("CD.", 0) == 0) {
            rest = std::string(line.substr(2));
            word = "CD";
        }
        auto fault = [&](const std::string& what) {
            say(kStderr, name + " line " + std::to_string(number) + ": " + what);
            exitStatus = 1;
        };
        if (word == "REM") {
        } else if (word == "ECHO") {
            const std::string mode = asciiUpper(rest);
            if (mode == "OFF")
                echo = false;
            else if (mode == "ON")
                echo = true;
            else if (!rest.empty())
                say(kStdout, rest);
        } else {
            if (echo && !quiet) say(kStdout, std::string(line));
            if (line.find_first_of("<>|") != std::string_view::npos) {
                fault("redirection and pipes are not supported: " + std::string(line));
            } else if (word == "SET") {
                const size_t equals = rest.find('=');
                if (equals == std::string::npos || equals == 0)
                    fault("SET needs NAME=VALUE: " + std::string(line));
                else
                    setEnv(asciiUpper(trimmed(std::string_view(rest).substr(0, equals))), rest.substr(equals + 1));
            } else if (word.size() == 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0])) &&
                       rest.empty()) {
                if (setCurrentDrive(static_cast<uint8_t>(word[0] - 'A')) != kOk) fault("invalid drive " + word);
            } else if (word == "CD" || word == "CHDIR") {
                if (rest.empty()) {
                    std::string here;
                    currentDirectory(0, here);
                    say(kStdout, std::string(1, static_cast<char>('A' + currentDrive())) + ":\\" + here);
                } else if (changeDirectory(rest) != kOk) {
                    fault("invalid directory " + rest);
                }
            } else if (unsupportedCommand(word)) {
                fault(word + " is not supported in batch files here");
            } else {
                int status = 0;
                const std::string program(line.substr(0, cut));
                const Error error = runLine(program, rest, status);
                if (error == kFileNotFound || error == kPathNotFound)
                    fault("bad command or file name: " + program);
                else if (error == kInsufficientMemory)
                    fault("not enough memory to start " + program);
                else if (error)
                    fault("cannot start " + program + " (DOS error " + std::to_string(error) + ")");
                else
                    exitStatus = status;
            }
        }
    }
    return kOk;
}

} // namespace dos
