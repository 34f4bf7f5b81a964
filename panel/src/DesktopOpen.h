#pragma once

#include <string>

namespace control_panel::utils
{

// Shows a folder in the desktop's file manager (xdg-open with the folder's absolute path as its only
// argument). False, without starting anything, for a path that is no folder; false when the opener
// cannot start or ends with a non-zero status within 2 s; an opener still running then counts as
// having opened the folder.
bool browseToFolder(const std::string& path);

// Opens a link (wide text) with the desktop's default application; the result is not reported.
void openHyperlink(const std::wstring& link);

} // namespace control_panel::utils
