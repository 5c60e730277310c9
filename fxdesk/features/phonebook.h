// fxdesk's side of the phonebook server: the session it holds for the whole run.
#pragma once

#include <cstdint>

namespace fxdesk {

// The session handle of the phonebook server; 0 when none is open.
extern uint16_t phonebookSession;

// Opens the session with the fields fxdesk reads; a refusal is shown with its error text.
int16_t OpenPhonebookSession();
int16_t ClosePhonebookSession();

} // namespace fxdesk
