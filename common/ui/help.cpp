/*
 * Shows a help topic in a temporary read-only text window, or a message there when the topic
 * cannot be had. installHelp registers showHelp, which takes the id from the control and hands it
 * to showHelpTopic; that builds the window and runs it only if loadHelpTopic has filled it.
 */
#include "common/ui/help.h"

#include <string>

#include "common/ui/controls.h"
#include "common/ui/hint.h"
#include "common/ui/resource.h"

namespace ui {

int helpWidth = 42, helpHeight = 14;

void HelpView::drawStatus() {}

void HelpView::update() {
    TextView::update();
    cursorOff();
}

void HelpView::help() {}

namespace {

// Waits for a key after writing, because showHelpTopic closes the window as soon as loading fails.
void explain(TextView& view, std::string_view first, std::string_view second = {}) {
    view.moveTo(0, 0);
    view.write(first);
    if (!second.empty()) {
        view.write("\n\r");
        view.write(second);
    }
    readEvent(view, 0);
}

} // namespace

bool loadHelpTopic(TextView& view, uint16_t id) {
    view.setMode(kEditView).setWordWrap(true);
    ResourceFile* resource = currentResource();
    // No current resource file counts as Missing, which returns below, so the pointer is not null
    // at helpTopic.
    const ResourceFile::HelpIndex index =
        resource ? resource->loadHelpIndex() : ResourceFile::HelpIndex::Missing;
    switch (index) {
    case ResourceFile::HelpIndex::NoMemory:
        return false;
    case ResourceFile::HelpIndex::Damaged:
        explain(view, toolkitText(3));
        return false;
    case ResourceFile::HelpIndex::Missing:
        explain(view, "Help file is missing", "Press any key");
        return false;
    case ResourceFile::HelpIndex::Loaded:
        break;
    }
    std::string text;
    if (!resource->helpTopic(id, text)) {
        explain(view, toolkitText(5), toolkitText(6));
        return false;
    }
    view.loadText(text);
    return true;
}

void showHelpTopic(uint16_t id) {
    // Parent when no hint screen is set; declared before the view so that it outlives it.
    Screen fallback;
    Screen& parent = hintScreen() ? *hintScreen() : fallback;
    HelpView view(parent, Window::Centred{}, helpWidth, helpHeight, kHelpFrameColour, toolkitText(0));
    if (loadHelpTopic(view, id)) view.edit();
}

void showHelp(Control& control) {
    showHelpTopic(control.current ? control.current->helpId : control.defaultHelpId);
}

void installHelp() {
    setHelpRoutine(showHelp);
}

} // namespace ui
