#pragma once

#include <cstdint>
#include <string>

namespace detector
{

struct OsCommonInfo {
    std::string type;    // the kernel's name ("Linux")
    std::string version; // the kernel's release
    std::uint8_t bitness = 64;
    bool isAdmin = false; // root, or a member of the "sudo" or "wheel" group
};

// InternalError when uname fails or the effective user has no password-database entry.
OsCommonInfo getOsCommonInfo();

// The node name; InternalError when uname fails.
std::string computerName();

} // namespace detector
