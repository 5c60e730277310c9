// The editor's text: a doubly linked list of lines of at most 254 characters, read from and
// written to files through DOS, with a line block, bookmarks and case-folding search. Everything
// that grows the text checks the memory budget and the line count first, so a limit is met with
// a refusal the editor reports, never with an overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos/dos.h"

namespace ui {

struct Line {
    Line* next = nullptr;
    Line* previous = nullptr;
    std::string text;
    uint8_t blockMark = 0; // 1 while the line is inside the marked block

    int length() const { return static_cast<int>(text.size()); }
};

class TextBuffer {
public:
    static constexpr int kLineLimit = 254;
    static constexpr int kMaxLines = 65535; // line numbers and scroll positions are 16-bit
    static constexpr size_t kReserve = 2048; // loading stops when less than this is left
    static constexpr size_t kDefaultMemory = size_t{16} << 20;
    static constexpr size_t kLineOverhead = sizeof(Line);

    explicit TextBuffer(size_t memoryLimit = kDefaultMemory) : memoryLimit_(memoryLimit) {}
    ~TextBuffer() { clear(); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    Line* first() const { return first_; }
    Line* last() const { return last_; }
    int lineCount() const { return count_; }
    bool empty() const { return count_ == 0; }
    size_t memoryUsed() const { return used_; }
    size_t memoryLimit() const { return memoryLimit_; }
    void setMemoryLimit(size_t bytes) { memoryLimit_ = bytes; }
    // Room for one more line of `length` characters (or `length` more characters in a line).
    bool roomForLine(size_t length) const;
    bool roomFor(size_t characters) const { return used_ + characters <= memoryLimit_; }

    // A new line after `after` (nullptr: before the first line); nullptr when no room or the
    // text is longer than a line may be.
    Line* insertAfter(Line* after, std::string_view text);
    // Unlinks and frees a line; a block end or bookmark on it is forgotten.
    void erase(Line* line);
    // Forgets the block when the line begins or ends it, and the bookmarks on it.
    void forgetMarks(const Line* line);
    // Replaces a line's text; false (nothing changed) when too long or out of room.
    bool setText(Line* line, std::string_view text);
    void clear();
    // Keeps at least one (empty) line, so there is always a line for the cursor.
    void ensureLine();

    // 1-based number of a line, and the line of a number (clamped to the text).
    int numberOf(const Line* line) const;
    Line* lineAt(int number) const;
    // True when `a` comes before `b` or is `b`.
    static bool notAfter(const Line* a, const Line* b);

    // Loading. A NUL or line feed ends a line, carriage returns are dropped, tabs become blanks
    // to the next multiple of `tabSize`, and a line full at 254 characters goes on in the next.
    enum class Load { Ok, CannotOpen, Truncated, NoMemory };
    struct Loaded {
        Load result = Load::Ok;
        Line* first = nullptr; // the lines read, nullptr when none
        Line* last = nullptr;
    };
    // Reads `path` after line `after` (nullptr: at the start).
    Loaded loadFile(std::string_view path, Line* after, size_t byteLimit = 0, int tabSize = 8);
    // Reads an open handle from its position, at most `byteLimit` bytes when non-zero.
    Loaded loadStream(dos::Handle handle, Line* after, size_t byteLimit = 0, int tabSize = 8);
    // The same splitting over text in memory (help topics).
    Loaded loadText(std::string_view text, Line* after, int tabSize = 8);

    // Saving: each line without its trailing blanks, form feeds and NULs, ended by CR LF. The
    // lines go to a fresh file in the same folder that replaces the old one only once it is
    // complete, so a failed save leaves the old file as it was.
    enum class Save { Ok, CannotOpen, WriteError };
    Save saveFile(std::string_view path) const;
    // Lines `from` to `to` (the marked block), the same way.
    Save saveLines(std::string_view path, const Line* from, const Line* to) const;
    // To a printer device: every line and a line feed (CR LF), then a form feed. False on a
    // failed open or write.
    bool print(std::string_view device) const;

    // The marked block: begin and end lines; valid when both are set in order.
    Line* blockBegin = nullptr;
    Line* blockEnd = nullptr;
    Line* bookmarks[3] = {nullptr, nullptr, nullptr};
    bool blockValid() const;
    // Sets the marks of the lines from the begin and end pointers.
    void refreshBlockMarks();
    void markBlock(Line* begin, Line* end);
    void unmarkBlock();
    // Puts a copy of the block after `target`; the copy becomes the block. False (nothing
    // changed) without a block or without room.
    bool copyBlockAfter(Line* target);
    // Moves the block after `target`; false without a block or when `target` is inside it.
    bool moveBlockAfter(Line* target);
    // Deletes the block's lines; returns the line after them (or before, at the end).
    Line* deleteBlock();

    // Search: the first match of `pattern` at or after (line, column), letters folded as the
    // PC character set pairs them; line nullptr when none.
    struct Match {
        Line* line = nullptr;
        int column = 0; // 0-based
    };
    Match find(std::string_view pattern, Line* line, int column) const;
    static uint8_t fold(uint8_t c);
    // Replaces `length` characters at `column`; false (nothing changed) when the line would
    // grow past its limit or memory is short.
    bool replace(Line* line, int column, int length, std::string_view with);

    // Breaks every line wider than `margin` at its last blank, form feed or NUL that keeps the
    // first part within it (just at the margin without one). False when memory ran short.
    bool wrap(int margin);
    // Reformats the paragraph that starts at `from` (up to an empty line) to `margin`, keeping
    // the first line's indentation; returns the last line of the paragraph.
    Line* reformat(Line* from, int margin);

private:
    struct Splitter;
    Line* link(Line* after, Line* line);
    void unlink(Line* line);
    Save writeLines(std::string_view path, const Line* from, const Line* to) const;
    // Breaks `line` once at `margin`; the new line, or nullptr when it fits or memory is short.
    Line* breakLine(Line* line, int margin, std::string_view indent);

    Line* first_ = nullptr;
    Line* last_ = nullptr;
    int count_ = 0;
    size_t used_ = 0;
    size_t memoryLimit_;
};

} // namespace ui
