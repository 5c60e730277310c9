// No output device: the screen exists only in memory and in the dumps; keys come from the script.
#include <chrono>
#include <thread>

#include "host/frontends/frontend.h"

namespace host {
namespace {

class Headless : public FrontEnd {
public:
    std::string_view name() const override { return "headless"; }
    void present() override {}
    void pollInput(std::vector<InputEvent>&, int timeoutMs) override {
        // Nothing ever arrives; a wait is only a pause (an endless one would hang the program).
        if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    bool hasMouse() const override { return false; }
    void tone(unsigned, unsigned) override {}
    void shutdown() override {}
};

} // namespace

std::unique_ptr<FrontEnd> makeHeadlessFrontEnd() {
    return std::make_unique<Headless>();
}

} // namespace host
