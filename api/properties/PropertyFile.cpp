#include "api/properties/PropertyFile.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace client_prop
{

FileLock::FileLock(const std::string& propertyPath) : fd_(-1)
{
    const std::string lockPath = propertyPath + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the only descriptor releases the lock
}

bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    try {
        filesys::writePrivateFileAtomically(path, bytes);
        return true;
    } catch (const filesys::WriteFileError&) {
        return false;
    }
}

} // namespace client_prop
