// The one way fxdesk reports: message windows (notice, yes/no question, one-line input), the
// readable text of every result code, the critical-error prompt and the about window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fxdesk {

// The text (table, index) of the program's resource file; "" when none is loaded.
const char* ResourceText(int table, int index);
// Table 5: the menu, dialog and message texts.
inline const char* t5(int index) {
    return ResourceText(5, index);
}

// The 80-character text the input window edits (also group names and save paths).
constexpr int kSharedTextLength = 80;
extern std::string sharedText;

enum MessageKind : int { kNotice = -1, kQuestion = 0, kInput = 1 };

// Notice (kind < 0): 1 when confirmed. Question (0): 1 yes, 0 no. Input (> 0): `text` above an
// input line for sharedText, at most `maxLength` characters, hidden when `hidden` is nonzero;
// 1 confirmed, 0 cancelled.
int ShowMessage(std::string_view text, int kind, int hidden = 0, int maxLength = kSharedTextLength);

// The text of a result code: negative, a CAS error (class in the high byte of the magnitude,
// number in the low byte); positive, an error number of the run-time library.
std::string ErrorText(int code);

// Commands of the critical-error prompt.
enum : uint16_t { kCriticalAbort = 539, kCriticalRetry = 540 };
// Explains the failure the critical-error handler recorded last; abort or retry.
uint16_t AskCriticalError();

// The about window; 512.
uint16_t ShowAbout();

} // namespace fxdesk
