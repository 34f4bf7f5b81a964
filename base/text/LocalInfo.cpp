#include "base/text/LocalInfo.h"

#include <ctime>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace qs
{

std::string currentTime(std::string_view format)
{
    const std::string formatText(format.substr(0, format.find('\0')));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return {};
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, formatText.c_str(), &local);
    return std::string(buffer, length);
}

std::string userName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        throw std::runtime_error("get user name error");
    return found->pw_name;
}

} // namespace qs
