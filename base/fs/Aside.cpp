#include "base/fs/Aside.h"

#include "base/fs/FileIOError.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace filesys
{
namespace
{

std::string utcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

} // namespace

std::string keepAside(const std::string& path, std::string_view reason)
{
    const std::string base = path + "." + std::string(reason) + "-" + utcStamp();
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::link(path.c_str(), aside.c_str()) == 0)
            return aside;
        if (errno != EEXIST)
            break;
    }
    throw WriteFileError(path);
}

} // namespace filesys
