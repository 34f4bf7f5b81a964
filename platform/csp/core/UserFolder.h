#pragma once

// Where the CSP keeps one user's data: a folder of the home, readable by that user only.

#include <string>

namespace csp
{

// The CSP folder, or one of its subfolders, made with mode 0700 when missing; a folder that
// exists with wider rights gets 0700. A folder that is not the user's own, or not a folder, is
// refused with CspError(NTE_FAIL).
std::string userFolder();
std::string userSubfolder(const std::string& name);

// True for a regular file that belongs to the user and that nobody else may write.
bool isTrustedFile(const std::string& path);

} // namespace csp
