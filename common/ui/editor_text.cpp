/*
 * Keeps a text as a linked list of lines and moves it between memory, files and a printer. Loading
 * feeds bytes through a Splitter, which adds lines with insertAfter; saving walks the list into a
 * temporary file that then takes over the old name. link, unlink and setText keep count_ and used_
 * in step with the list, and the limits are judged by those two. Block ends and bookmarks are bare
 * pointers to lines, so erase drops them before it frees one. Wrapping and reformatting are built
 * from breakLine, setText and erase.
 */
#include "common/ui/editor_text.h"

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// Shared by trimmed and breakLine, so the characters cut from the end of a line are also the ones
// a line may be broken at.
bool isBreak(char c) {
    return c == ' ' || c == '\f' || c == '\0';
}

// The line as it goes to disk: without trailing blanks, form feeds and NULs.
std::string_view trimmed(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && isBreak(text[end - 1])) --end;
    return text.substr(0, end);
}

// The folder part of a DOS path, "" for a bare name (the current folder).
std::string folderOf(std::string_view path) {
    // The colon counts as a separator too: "C:\DIR\FILE" gives "C:\DIR", "C:FILE" gives "C:" and
    // "\FILE" gives "\".
    const size_t cut = path.find_last_of("\\/:");
    if (cut == std::string_view::npos) return "";
    // A root keeps its separator: "C:\FILE" lies in "C:\", not in C's current folder.
    if (path[cut] == ':' || cut == 0 || path[cut - 1] == ':') return std::string(path.substr(0, cut + 1));
    return std::string(path.substr(0, cut));
}

bool writeAll(dos::Handle handle, const std::string& data) {
    size_t written = 0;
    // On a full disk DOS reports success and merely writes fewer bytes, so the count has to be
    // compared as well.
    return dos::write(handle, data.data(), data.size(), written) == dos::kOk && written == data.size();
}

} // namespace

bool TextBuffer::roomForLine(size_t length) const {
    return count_ < kMaxLines && roomFor(kLineOverhead + length + 1);
}

// Puts the line behind after, or in front of the whole list when after is null. Nothing is refused
// here: the caller checks the room first.
Line* TextBuffer::link(Line* after, Line* line) {
    line->previous = after;
    line->next = after ? after->next : first_;
    if (line->next)
        line->next->previous = line;
    else
        last_ = line;
    if (after)
        after->next = line;
    else
        first_ = line;
    ++count_;
    // A linked line is charged its overhead, its text and one byte more, the same sum roomForLine
    // tests. unlink subtracts by the current text length, so a text changed other than through
    // setText would leave used_ wrong for good.
    used_ += kLineOverhead + line->text.size() + 1;
    return line;
}

void TextBuffer::unlink(Line* line) {
    if (line->previous)
        line->previous->next = line->next;
    else
        first_ = line->next;
    if (line->next)
        line->next->previous = line->previous;
    else
        last_ = line->previous;
    line->next = line->previous = nullptr;
    --count_;
    used_ -= kLineOverhead + line->text.size() + 1;
}

Line* TextBuffer::insertAfter(Line* after, std::string_view text) {
    // Both checks come before the allocation, so a refusal leaves the list untouched and nothing
    // to free. Once linked, the line belongs to the list until erase or clear deletes it.
    if (text.size() > kLineLimit || !roomForLine(text.size())) return nullptr;
    Line* line = new Line;
    line->text.assign(text);
    return link(after, line);
}

void TextBuffer::forgetMarks(const Line* line) {
    // A block that loses either end is dropped whole; erasing a line between the ends leaves it
    // standing.
    if (line == blockBegin || line == blockEnd) unmarkBlock();
    for (Line*& mark : bookmarks)
        if (mark == line) mark = nullptr;
}

void TextBuffer::erase(Line* line) {
    if (!line) return;
    forgetMarks(line);
    unlink(line);
    delete line;
}

bool TextBuffer::setText(Line* line, std::string_view text) {
    if (text.size() > kLineLimit) return false;
    // Only growth is checked, so a line can still be shortened when the budget is already
    // exceeded, for instance after setMemoryLimit lowered it.
    if (text.size() > line->text.size() && !roomFor(text.size() - line->text.size())) return false;
    used_ = used_ - line->text.size() + text.size();
    line->text.assign(text);
    return true;
}

// Frees the lines without unlinking them one by one, so the counters, the block ends and the
// bookmarks are reset together at the end.
void TextBuffer::clear() {
    while (first_) {
        Line* next = first_->next;
        delete first_;
        first_ = next;
    }
    last_ = nullptr;
    count_ = 0;
    used_ = 0;
    blockBegin = blockEnd = nullptr;
    for (Line*& mark : bookmarks) mark = nullptr;
}

void TextBuffer::ensureLine() {
    if (first_) return;
    // One empty line always fits: it is what an empty text is.
    link(nullptr, new Line);
}

// Counts from the top, so the cost grows with the position. A line that is not in the list gives
// the line count plus one.
int TextBuffer::numberOf(const Line* line) const {
    int number = 1;
    for (const Line* l = first_; l && l != line; l = l->next) ++number;
    return number;
}

// Numbers below 1 give the first line and numbers past the end give the last; only an empty list
// gives nullptr.
Line* TextBuffer::lineAt(int number) const {
    Line* line = first_;
    for (int n = 1; n < number && line && line->next; ++n) line = line->next;
    return line;
}

// Follows next from a until it meets b, so a null pointer on either side gives false.
bool TextBuffer::notAfter(const Line* a, const Line* b) {
    for (const Line* l = a; l; l = l->next)
        if (l == b) return true;
    return false;
}

// Turns bytes into lines after a given line, stopping at the first limit met.
struct TextBuffer::Splitter {
    Splitter(TextBuffer& into, Line* at, int tab) : text(into), after(at), tabSize(std::max(tab, 1)) {}

    TextBuffer& text;
    Line* after;
    int tabSize;
    Loaded loaded;
    std::string line;
    bool pending = false; // bytes seen since the last line ended
    bool full = false;    // the line reached its limit: a line feed next still ends it
    bool stopped = false;

    // Stores the collected characters as a line and moves after on to it, so the next line goes
    // behind it and the input order is kept.
    bool endLine() {
        // Stricter than insertAfter by kReserve, so a load that is cut short leaves some room for
        // editing. Lines added before the stop stay in the text.
        if (text.count_ >= kMaxLines ||
            text.used_ + kLineOverhead + line.size() + 1 + kReserve > text.memoryLimit_) {
            loaded.result = Load::Truncated;
            stopped = true;
            return false;
        }
        Line* made = text.insertAfter(after, line);
        if (!made) {
            loaded.result = Load::NoMemory;
            stopped = true;
            return false;
        }
        if (!loaded.first) loaded.first = made;
        loaded.last = after = made;
        line.clear();
        pending = full = false;
        return true;
    }

    void put(char c) {
        // The split waits for the byte after the 254th. If that is a line feed, the 254 characters
        // make one line; if it is another character, a second line begins. Ending the line at once
        // would turn that line feed into an extra empty line.
        if (full && !endLine()) return;
        line += c;
        pending = true;
        full = line.size() >= kLineLimit;
    }

    bool add(uint8_t c) {
        if (stopped) return false;
        if (c == '\n' || c == '\0') {
            endLine();
        } else if (c == '\r') {
            // The carriage return adds no text but marks the line as begun, so a lone one at the
            // end of the input still yields an empty line.
            pending = true;
        } else if (c == '\t') {
            if (full && !endLine()) return false;
            // With tabs of 8, a tab at length 3 fills up to 8 and one at length 8 fills up to 16.
            // At length 250 the stop of 256 is lowered to 254, so the blanks do not spill into the
            // next line.
            const size_t stop = std::min<size_t>((line.size() / tabSize + 1) * tabSize, kLineLimit);
            while (line.size() < stop) put(' ');
            pending = true;
        } else {
            put(static_cast<char>(c));
        }
        return !stopped;
    }

    Loaded finish() {
        // Input that ends in a line feed leaves nothing pending, so "a" gives one line with or
        // without it. After a stop the unfinished line is dropped.
        if (!stopped && (pending || !line.empty())) endLine();
        return loaded;
    }
};

TextBuffer::Loaded TextBuffer::loadText(std::string_view bytes, Line* after, int tabSize) {
    Splitter split(*this, after, tabSize);
    for (char c : bytes)
        if (!split.add(static_cast<uint8_t>(c))) break;
    return split.finish();
}

TextBuffer::Loaded TextBuffer::loadStream(dos::Handle handle, Line* after, size_t byteLimit, int tabSize) {
    Splitter split(*this, after, tabSize);
    size_t total = 0;
    // Large reads: the lines come out the same, with far fewer calls.
    std::vector<uint8_t> piece(32768);
    while (!split.stopped && (byteLimit == 0 || total < byteLimit)) {
        // total is below byteLimit inside the loop, so the subtraction cannot wrap. Reaching the
        // limit ends the load with Ok, not Truncated.
        const size_t want = byteLimit ? std::min(piece.size(), byteLimit - total) : piece.size();
        size_t got = 0;
        if (dos::read(handle, piece.data(), want, got) != dos::kOk) {
            // What could not be read is missing from the text: treat it like a cut load.
            Loaded loaded = split.finish();
            if (loaded.result == Load::Ok) loaded.result = Load::Truncated;
            return loaded;
        }
        if (got == 0) break;
        total += got;
        for (size_t i = 0; i < got; ++i)
            if (!split.add(piece[i])) break;
    }
    return split.finish();
}

TextBuffer::Loaded TextBuffer::loadFile(std::string_view path, Line* after, size_t byteLimit, int tabSize) {
    dos::Handle handle = 0;
    if (dos::open(path, dos::kRead | dos::kDenyWrite, handle) != dos::kOk) {
        Loaded none;
        none.result = Load::CannotOpen;
        return none;
    }
    Loaded loaded = loadStream(handle, after, byteLimit, tabSize);
    dos::close(handle);
    return loaded;
}

TextBuffer::Save TextBuffer::writeLines(std::string_view path, const Line* from, const Line* to) const {
    uint8_t attributes = 0;
    const bool exists = dos::getAttributes(path, attributes) == dos::kOk;
    // The lines go to another file, so a read-only target would otherwise show up only after
    // everything had been written.
    if (exists && (attributes & (dos::kAttrReadOnly | dos::kAttrDirectory))) return Save::CannotOpen;

    std::string temp;
    dos::Handle handle = 0;
    if (dos::createTemp(folderOf(path), 0, handle, temp) != dos::kOk) return Save::CannotOpen;

    bool ok = true;
    std::string chunk;
    // The line to is written before the walk ends. A null from writes nothing, which makes an
    // empty file, and a null to runs to the end of the list.
    for (const Line* line = from; line && ok; line = line == to ? nullptr : line->next) {
        chunk += trimmed(line->text);
        chunk += "\r\n";
        if (chunk.size() >= 32768) {
            ok = writeAll(handle, chunk);
            chunk.clear();
        }
    }
    if (ok && !chunk.empty()) ok = writeAll(handle, chunk);
    // A failed close counts as a failed save, because the old file may only be given up for a
    // complete new one.
    if (dos::close(handle) != dos::kOk) ok = false;
    if (!ok) {
        dos::remove(temp);
        return Save::WriteError;
    }
    // DOS does not rename onto an existing file, so the old one has to go first. If it cannot be
    // removed, the new copy is discarded and the old file stays.
    if (exists && dos::remove(path) != dos::kOk) {
        dos::remove(temp);
        return Save::CannotOpen;
    }
    // Should this fail, the complete new text stays under the temporary name.
    return dos::rename(temp, path) == dos::kOk ? Save::Ok : Save::WriteError;
}

TextBuffer::Save TextBuffer::saveFile(std::string_view path) const {
    // An empty text is an empty file, not one blank line.
    if (!first_ || (first_ == last_ && trimmed(first_->text).empty()))
        return writeLines(path, nullptr, nullptr);
    return writeLines(path, first_, last_);
}

TextBuffer::Save TextBuffer::saveLines(std::string_view path, const Line* from, const Line* to) const {
    return writeLines(path, from, to);
}

bool TextBuffer::print(std::string_view device) const {
    dos::Handle handle = 0;
    if (dos::open(device, dos::kWrite, handle) != dos::kOk) return false;
    bool ok = true;
    std::string chunk;
    for (const Line* line = first_; line && ok; line = line->next) {
        // Unlike in writeLines, trailing blanks are kept.
        chunk += line->text;
        chunk += "\r\n";
        if (chunk.size() >= 4096) {
            ok = writeAll(handle, chunk);
            chunk.clear();
        }
    }
    chunk += '\f';
    if (ok) ok = writeAll(handle, chunk);
    if (dos::close(handle) != dos::kOk) ok = false;
    return ok;
}

bool TextBuffer::blockValid() const {
    return blockBegin && blockEnd && notAfter(blockBegin, blockEnd);
}

void TextBuffer::refreshBlockMarks() {
    // All marks are cleared first, so lines that left the block lose theirs even when the new ends
    // form no valid block.
    for (Line* l = first_; l; l = l->next) l->blockMark = 0;
    if (!blockValid()) return;
    // blockValid has shown that blockEnd is reachable from blockBegin, so the loop meets it before
    // the list runs out.
    for (Line* l = blockBegin;; l = l->next) {
        l->blockMark = 1;
        if (l == blockEnd) break;
    }
}

void TextBuffer::markBlock(Line* begin, Line* end) {
    blockBegin = begin;
    blockEnd = end;
    refreshBlockMarks();
}

void TextBuffer::unmarkBlock() {
    markBlock(nullptr, nullptr);
}

bool TextBuffer::copyBlockAfter(Line* target) {
    if (!blockValid() || !target) return false;
    std::vector<std::string_view> texts;
    size_t bytes = 0;
    for (Line* l = blockBegin;; l = l->next) {
        texts.push_back(l->text);
        bytes += kLineOverhead + l->text.size() + 1;
        if (l == blockEnd) break;
    }
    // The block is checked as a whole, with the same charge per line as link makes, so a refusal
    // comes before the first copy goes in.
    if (count_ + static_cast<int>(texts.size()) > kMaxLines || !roomFor(bytes)) return false;
    // The texts are read before any copy goes in: the target may lie inside the block.
    std::vector<std::string> copies(texts.begin(), texts.end());
    Line* at = target;
    Line* begin = nullptr;
    for (const std::string& text : copies) {
        at = insertAfter(at, text);
        if (!begin) begin = at;
    }
    markBlock(begin, at);
    return true;
}

bool TextBuffer::moveBlockAfter(Line* target) {
    if (!blockValid() || !target) return false;
    for (Line* l = blockBegin;; l = l->next) {
        // Splicing the block behind one of its own lines would tie the chain into a ring.
        if (l == target) return false;
        if (l == blockEnd) break;
    }
    if (blockBegin->previous == target) return true;
    // Cut the chain out and splice it in after the target.
    Line* before = blockBegin->previous;
    Line* after = blockEnd->next;
    if (before)
        before->next = after;
    else
        first_ = after;
    if (after)
        after->previous = before;
    else
        last_ = before;
    // The lines keep their blockMark, and count_ and used_ stay as they are, since nothing is
    // added or freed.
    blockBegin->previous = target;
    blockEnd->next = target->next;
    if (target->next)
        target->next->previous = blockEnd;
    else
        last_ = blockEnd;
    target->next = blockBegin;
    return true;
}

Line* TextBuffer::deleteBlock() {
    if (!blockValid()) return nullptr;
    Line* begin = blockBegin;
    Line* end = blockEnd;
    // Chosen while the neighbours can still be reached. It is null when the block is the whole
    // text; then the empty line made by ensureLine is returned.
    Line* landing = end->next ? end->next : begin->previous;
    // Done before the erasing, so that forgetMarks finds no block end on the lines being freed.
    unmarkBlock();
    for (Line* l = begin;;) {
        Line* next = l->next;
        const bool done = l == end;
        erase(l);
        if (done) break;
        l = next;
    }
    ensureLine();
    return landing ? landing : first_;
}

uint8_t TextBuffer::fold(uint8_t c) {
    // The range runs past 'z', so '{', '|' and '}' fold onto '[', '\' and ']' and match them in a
    // search.
    if (c >= 0x61 && c <= 0x7D) return c - 0x20;
    // Accented letters with a capital in the PC character set, such as 0x84 to 0x8E for a with
    // umlaut. Other bytes come back unchanged.
    switch (c) {
    case 0x81:
        return 0x9A;
    case 0x82:
        return 0x90;
    case 0x84:
        return 0x8E;
    case 0x86:
        return 0x8F;
    case 0x87:
        return 0x80;
    case 0x91:
        return 0x92;
    case 0x94:
        return 0x99;
    case 0xA4:
        return 0xA5;
    default:
        return c;
    }
}

TextBuffer::Match TextBuffer::find(std::string_view pattern, Line* line, int column) const {
    if (pattern.empty()) return {};
    std::string folded(pattern);
    for (char& c : folded) c = static_cast<char>(fold(static_cast<uint8_t>(c)));
    const uint8_t head = static_cast<uint8_t>(folded[0]);
    // The column applies to the starting line only; later lines are searched from their beginning.
    for (; line; line = line->next, column = 0) {
        const std::string& text = line->text;
        // For a line shorter than the pattern, the unsigned subtraction below would wrap to a huge
        // value.
        if (text.size() < folded.size()) continue;
        const size_t lastStart = text.size() - folded.size();
        for (size_t at = std::max(column, 0); at <= lastStart; ++at) {
            if (fold(static_cast<uint8_t>(text[at])) != head) continue;
            size_t i = 1;
            while (i < folded.size() &&
                   fold(static_cast<uint8_t>(text[at + i])) == static_cast<uint8_t>(folded[i]))
                ++i;
            if (i == folded.size()) return {line, static_cast<int>(at)};
        }
    }
    return {};
}

bool TextBuffer::replace(Line* line, int column, int length, std::string_view with) {
    if (!line || column < 0 || length < 0 || column + length > line->length()) return false;
    // The change is made on a copy, so setText can judge the final length and refuse with the line
    // still intact.
    std::string text = line->text;
    text.replace(column, length, with);
    return setText(line, text);
}

Line* TextBuffer::breakLine(Line* line, int margin, std::string_view indent) {
    const std::string& text = line->text;
    if (line->length() <= margin) return nullptr;
    // An indent that leaves no room would make the rest no shorter.
    if (indent.size() + 1 >= static_cast<size_t>(margin)) indent = {};
    size_t cut = std::string::npos;
    // The search starts at the margin itself, since a break there leaves exactly margin characters
    // in front. "hello world foo" with margin 10 is searched back from index 10 to the blank at 5,
    // giving "hello" and "world foo". It ends above the indent, because a break inside it could
    // leave the rest as long as before.
    for (size_t i = std::min<size_t>(margin, text.size() - 1); i > indent.size(); --i)
        if (isBreak(text[i])) {
            cut = i;
            break;
        }
    std::string rest(indent);
    std::string head;
    if (cut == std::string::npos) {
        head = text.substr(0, margin);
        rest += text.substr(margin);
    } else {
        head = text.substr(0, cut);
        rest += text.substr(cut + 1);
    }
    if (rest.size() > kLineLimit) rest.resize(kLineLimit);
    // The rest goes in before the line is cut, so a refusal loses no text.
    Line* made = insertAfter(line, rest);
    if (!made) return nullptr;
    setText(line, head); // shorter, so it always fits
    return made;
}

bool TextBuffer::wrap(int margin) {
    if (margin < 1) return true;
    // The new line is the next one visited, so a rest that is still too wide is broken again in
    // its turn.
    for (Line* line = first_; line; line = line->next)
        if (line->length() > margin && !breakLine(line, margin, {})) return false;
    return true;
}

Line* TextBuffer::reformat(Line* from, int margin) {
    if (!from || trimmed(from->text).empty()) return from;
    const size_t indentLength = from->text.find_first_not_of(' ');
    // The indent is repeated on each piece broken off. With margin 10, "  alpha beta" followed by
    // "gamma" is joined and then broken into "  alpha", "  beta" and "  gamma".
    const std::string indent = from->text.substr(0, indentLength);
    // Join the paragraph into the first line, piece by piece, breaking whenever it gets too
    // wide; each join only moves text already held, so memory stays as it was.
    Line* line = from;
    // A following line that passes this test holds something other than blanks, so the
    // find_first_not_of below always has a position to return.
    while (line->next && !trimmed(line->next->text).empty()) {
        Line* next = line->next;
        std::string joined(trimmed(line->text));
        const std::string_view addition =
            std::string_view(next->text).substr(next->text.find_first_not_of(' '));
        joined += ' ';
        joined += trimmed(addition);
        if (joined.size() > kLineLimit) {
            // Too long for one line: break what is there first and join into the last piece.
            Line* piece = breakLine(line, margin, indent);
            if (!piece) break;
            line = piece;
            continue;
        }
        // The longer text is charged while the next line is still held, so a join can be refused
        // close to the budget. The next line is erased only after the join succeeded, so its text
        // is not lost.
        if (!setText(line, joined)) break;
        erase(next);
    }
    while (Line* piece = breakLine(line, margin, indent)) line = piece;
    return line;
}

} // namespace ui
