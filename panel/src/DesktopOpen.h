#pragma once

#include <functional>
#include <string>

namespace control_panel::utils
{

// Shows a folder in the desktop's file manager (xdg-open with the folder's absolute path as its only
// argument) and returns at once. False, without starting anything, for a path that is no folder, and
// false when the opener cannot start. The opener is waited for on a thread of its own: when it ends
// with a failure (a non-zero status, a signal) within 2 s, failed runs on that thread; an opener still
// running then counts as having opened the folder.
bool browseToFolder(const std::string& path, std::function<void()> failed = {});

// Opens a link (wide text) with the desktop's default application; the result is not reported.
void openHyperlink(const std::wstring& link);

} // namespace control_panel::utils
