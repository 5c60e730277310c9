/*
 * Expands template lines with one scanner, scan, used twice by processLine: the first pass tests
 * and removes the conditions, the second fills in variables from what is left. Symbols and
 * variables must therefore be defined before a line is processed.
 */
#include "setup/template.h"

#include "host/dos/dos.h"

namespace setup {

namespace {

constexpr std::string_view kCondition = "$if(";
constexpr std::string_view kReference = "$(";

// Splits `line` at every `opener` NAME `)`: `text` gets the pieces between, `use` each name and
// returns false to stop. An opener without its `)` is kept as text, with the rest of the line.
template <class Use> bool scan(std::string_view line, std::string_view opener, std::string& text, Use&& use) {
    size_t pos = 0;
    for (;;) {
        const size_t at = line.find(opener, pos);
        // Without an opener there is nothing to search from, so npos is passed on; both failures
        // then end in the same branch.
        const size_t close = at == std::string_view::npos ? at : line.find(')', at + opener.size());
        if (close == std::string_view::npos) {
            text.append(line.substr(pos));
            return true;
        }
        text.append(line.substr(pos, at - pos));
        if (!use(line.substr(at + opener.size(), close - at - opener.size()))) return false;
        pos = close + 1;
    }
}

} // namespace

void Templates::defineSymbol(std::string_view name) {
    if (hasSymbol(name) || symbols_.size() >= kMostSymbols) return;
    symbols_.emplace_back(name);
}

bool Templates::hasSymbol(std::string_view name) const {
    for (const std::string& s : symbols_)
        if (dos::asciiEqualNoCase(s, name)) return true;
    return false;
}

void Templates::defineVariable(std::string_view name, const std::string* value) {
    // Only the pointer is kept, so the string must outlive this object's use.
    variables_.emplace_back(std::string(name), value);
}

const std::string* Templates::variable(std::string_view name) const {
    for (const auto& [n, value] : variables_)
        if (dos::asciiEqualNoCase(n, name)) return value;
    return nullptr;
}

bool Templates::processLine(std::string& line) const {
    std::string kept;
    // The first undefined name ends the scan, and `line` is still untouched then.
    if (!scan(line, kCondition, kept, [&](std::string_view name) { return hasSymbol(name); })) return false;
    std::string result;
    scan(kept, kReference, result, [&](std::string_view name) {
        // An unknown variable adds nothing. Inserted values are not scanned again.
        if (const std::string* value = variable(name)) result += *value;
        return true;
    });
    line = std::move(result);
    return true;
}

} // namespace setup
