#include "base/fs/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

namespace filesys
{
namespace
{

// The lock files (device and inode: one file under any of its names) whose lock this thread holds.
std::set<std::pair<dev_t, ino_t>>& heldByThisThread()
{
    thread_local std::set<std::pair<dev_t, ino_t>> held;
    return held;
}

} // namespace

FileLock::FileLock(const std::string& lockPath) : fd_(-1)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    file_ = {info.st_dev, info.st_ino};
    if (heldByThisThread().count(file_) != 0) {
        ::close(fd); // its own descriptor would wait for the outer one's lock
        nested_ = true;
        return;
    }
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    heldByThisThread().insert(file_);
}

FileLock::~FileLock()
{
    if (fd_ < 0)
        return;
    heldByThisThread().erase(file_);
    ::close(fd_); // closing the only descriptor releases the lock
}

} // namespace filesys
