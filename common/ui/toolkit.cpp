/*
 * Returns the toolkit's shared records to their defaults and has the input, help and hint parts
 * drop what they hold.
 */
#include "common/ui/toolkit.h"

#include "common/ui/controls.h"
#include "common/ui/hint.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"

namespace ui {

void resetState() {
    colours = ColourRoles{};
    style = Style{};
    setHelpRoutine(nullptr);
    setHintScreen(nullptr);
    resetInputState();
    highestProblem = 0;
}

} // namespace ui
