#include "vaviravozor/front/SpareQueueFiles.h"

#include "base/fs/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ipc
{
namespace
{

std::string spareName(const std::string& folder, int slot)
{
    return folder + "/.spare-" + std::to_string(slot);
}

} // namespace

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // a file system that cannot refuse an existing name in a rename
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

int takeSpareQueueFile(const std::string& folder, std::string* path)
{
    for (int slot = 0; slot < SPARE_QUEUE_FILES; ++slot) {
        const std::string name = spareName(folder, slot);
        const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1)
            continue;
        struct stat opened{}, named{};
        // another taker holds it; or it was taken and the name holds another file since it was opened
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || ::lstat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        *path = name;
        return fd;
    }
    return -1;
}

bool keepAsSpare(const std::string& path)
{
    const std::string folder = filesys::containingFolder(path);
    for (int slot = 0; slot < SPARE_QUEUE_FILES; ++slot)
        if (renameNoReplace(path, spareName(folder, slot)) == 0)
            return true;
    return false;
}

} // namespace ipc
