// The installation check (00h), with and without the identification exchange.
#include "common/cas/call_encoding.h"
#include "common/cas/calls.h"
#include "common/cas/install_words.h"

namespace cas {

using namespace encoding;

bool InstallAnswer::acknowledged() const {
    // The minor number counts only when the major one is equal: 4.0 passes, 3.0 does not.
    const bool versionOk = major > kVersionMajor || (major == kVersionMajor && minor >= kVersionMinor);
    return versionOk && (word == kStartupAck || word == kWorkstationAck);
}

InstallAnswer CasAskInstalled(uint16_t request, ManagerConnection& via) {
    Registers r;
    r.bx = kIdentWord1;
    r.cx = kIdentWord2;
    r.dx = request;
    via.call(0x00, r);
    return {r.ax, lo(r.bx), hi(r.bx)};
}

bool CasInstallCheck(uint16_t& answer, ManagerConnection& via) {
    const InstallAnswer a = CasAskInstalled(answer, via);
    // Stored even when the check fails, so the caller can tell kSwitchedOff from other answers.
    answer = a.word;
    return a.acknowledged();
}

// Sends no identification words and looks only for FFh in AL, so it checks neither version nor
// acknowledgement.
bool CasManagerInstalled(ManagerConnection& via) {
    Registers r;
    via.call(0x00, r);
    return lo(r.ax) == 0xFF;
}

} // namespace cas
