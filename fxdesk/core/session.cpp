/*
 * Defines the shared session object and the range check for printer types.
 */
#include "fxdesk/core/session.h"

namespace fxdesk {

Session session;

int printerTypeIndex(const FxdeskConfig& config) {
    const int type = config.printerType.get();
    return type >= 1 && type <= kPrinterTypes ? type : 1;
}

} // namespace fxdesk
