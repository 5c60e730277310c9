// fxdesk's own resource file, opened as the program opens it, for tests that compare screens
// with its texts.
#pragma once

#include <string>

#include "common/ui/resource.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace fxdesktest {

class FdkTexts {
public:
    FdkTexts() {
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(testsupport::Casd::binary("fxdesk")));
    }
    ~FdkTexts() { texts_.release(); }
    FdkTexts(const FdkTexts&) = delete;
    FdkTexts& operator=(const FdkTexts&) = delete;

    bool isOpen() const { return texts_.isOpen(); }
    std::string text(int table, int index) const { return texts_.text(table, index); }
    // A text as the screen shows it, without its hot-key mark.
    std::string shown(int table, int index) const {
        std::string plain = text(table, index);
        std::erase(plain, '~');
        return plain;
    }

private:
    ui::ResourceFile texts_;
};

} // namespace fxdesktest
