// The user accounts window: the manager's user list, the properties, rights and password of a
// user, new users from the template user.
#pragma once

#include <cstdint>
#include <vector>

#include "common/cas/records.h"

namespace fxdesk {

// A user's list item id is this plus the user number.
constexpr uint16_t kFirstUserItem = 768;

// Marked rows that scrolled out of the list, by item id; at most kMostMarkedUsers.
constexpr size_t kMostMarkedUsers = 200;
extern std::vector<uint16_t> markedUsers;
// The record the properties, rights and password dialogs work on.
extern cas::UserRecord editedUser;

// Row fetch of the list: the text of the row after item `id` (-1: the first row, -2: the last
// row) and its id in `found`; nullptr at the end.
const char* UserRowFirstNext(int id, int& found);
const char* UserRowPrevious(int id, int& found);

uint16_t UserListWindow(); // 512
void UserProperties(uint16_t user);
void UserRights();
void UserPassword();

} // namespace fxdesk
