#include "base/fs/Catalog.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace filesys::catalog
{

std::string userHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return "/nonexistent";
    return found->pw_dir;
}

std::string localAppData()
{
    return userHome() + "/Library/Application Support";
}

std::string homePropertyFile()
{
    return userHome() + "/.orvexsigner";
}

} // namespace filesys::catalog
