#include "base/system/OsInfo.h"

#include "base/system/DetectorErrors.h"

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace detector
{
namespace
{

// The groups whose members may administer the machine (sudo on Debian, wheel elsewhere).
constexpr std::string_view ADMINISTRATOR_GROUPS[] = {"sudo", "wheel"};

utsname systemName()
{
    utsname name{};
    if (::uname(&name) != 0)
        throw InternalError();
    return name;
}

bool isAdministratorGroup(gid_t id)
{
    const group* entry = ::getgrgid(id);
    if (entry == nullptr || entry->gr_name == nullptr)
        return false;
    for (const auto name : ADMINISTRATOR_GROUPS) {
        if (name == entry->gr_name)
            return true;
    }
    return false;
}

bool isAdministrator()
{
    if (::getuid() == 0)
        return true;
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr)
        throw InternalError();
    int count = static_cast<int>(::sysconf(_SC_NGROUPS_MAX));
    if (count <= 0)
        count = 65536;
    std::vector<gid_t> groups(static_cast<std::size_t>(count), 0);
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
        throw InternalError();
    for (int i = 0; i < count; ++i) {
        if (isAdministratorGroup(groups[static_cast<std::size_t>(i)]))
            return true;
    }
    return false;
}

} // namespace

OsCommonInfo getOsCommonInfo()
{
    const utsname name = systemName();
    OsCommonInfo info;
    info.type = name.sysname;
    info.version = name.release;
    info.bitness = 64;
    info.isAdmin = isAdministrator();
    return info;
}

std::string computerName()
{
    return systemName().nodename;
}

} // namespace detector
