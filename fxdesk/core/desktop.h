// The interactive screen: the desktop under the menu bar, run until the user leaves.
#pragma once

namespace fxdesk {

void RunDesktop();

} // namespace fxdesk
