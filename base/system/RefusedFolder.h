#pragma once

#include <string_view>

namespace orvex_signer
{

// A folder that a page's file exchange must never work in, however it was named (a proposal, a
// chosen folder, the folder of a chosen file, a panel's start folder): a relative path, one with a
// "." or ".." component or with a NUL; "/", the home folder or any folder that holds it; a hidden entry
// of the home folder or anything below one (".ssh", ".config/systemd/user", whatever its name); a folder
// that is, holds or lies in one of the system's own folders (installation, application bundle, autostart and
// launch-agent folders, the CSP's data); or a path whose links resolve to any of these. Files are
// created below an exchange folder at any depth, so a yes to an ancestor reaches them all.
bool isRefusedFolder(std::string_view folder);

} // namespace orvex_signer
