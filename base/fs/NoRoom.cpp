#include "base/fs/NoRoom.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace filesys
{

bool noRoomFor(const std::string& path, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return true;
    std::string folder = path;
    struct statvfs room {
    };
    for (;;) {
        const auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (::statvfs(folder.c_str(), &room) == 0)
            return room.f_bavail == 0 || (room.f_files != 0 && room.f_favail == 0);
        if (errno != ENOENT || folder == "/" || folder == ".")
            return false;
    }
}

} // namespace filesys
