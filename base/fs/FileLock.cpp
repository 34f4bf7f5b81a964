#include "base/fs/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace filesys
{
namespace
{

using LockFile = std::pair<dev_t, ino_t>; // one file under any of its names

// The lock files whose lock a thread of this process holds, with that thread. Kept for the process's
// whole life and never destroyed: a thread-local set would carry a destructor that keeps the library
// it is in loaded past its unloading, and locks are also taken while static objects are destroyed.
struct HeldLocks {
    std::mutex mutex;
    std::map<LockFile, std::thread::id> holders;
};

HeldLocks& heldLocks()
{
    static HeldLocks* const held = new HeldLocks;
    return *held;
}

bool heldByThisThread(const LockFile& file)
{
    HeldLocks& held = heldLocks();
    const std::lock_guard lock(held.mutex);
    const auto found = held.holders.find(file);
    return found != held.holders.end() && found->second == std::this_thread::get_id();
}

void noteHeld(const LockFile& file, bool taken)
{
    HeldLocks& held = heldLocks();
    const std::lock_guard lock(held.mutex);
    if (taken)
        held.holders[file] = std::this_thread::get_id();
    else
        held.holders.erase(file);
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
    if (heldByThisThread(file_)) {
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
    noteHeld(file_, true);
}

FileLock::~FileLock()
{
    if (fd_ < 0)
        return;
    noteHeld(file_, false);
    ::close(fd_); // closing the only descriptor releases the lock
}

} // namespace filesys
