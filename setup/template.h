// The template language of the file list and the batch-file templates: `$if(NAME)` keeps a line
// only while NAME is a defined symbol, `$(NAME)` stands for the value of a variable.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup {

class Templates {
public:
    static constexpr size_t kMostSymbols = 50;

    // Names compare without regard to case; a symbol already defined is not added twice, and
    // one past the limit is dropped.
    void defineSymbol(std::string_view name);
    bool hasSymbol(std::string_view name) const;
    // The variable reads `value` whenever a line is processed, so later changes show.
    void defineVariable(std::string_view name, const std::string* value);

    // Rewrites `line` in place; false when a condition drops it.
    bool processLine(std::string& line) const;

    const std::vector<std::string>& symbols() const { return symbols_; }

private:
    const std::string* variable(std::string_view name) const;

    std::vector<std::string> symbols_;
    std::vector<std::pair<std::string, const std::string*>> variables_;
};

} // namespace setup
