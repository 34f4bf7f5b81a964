/*
 * Opens the user's keys folder and holds an exclusive flock on that descriptor for the object's
 * lifetime; closing it releases the lock, and a wait interrupted by a signal is started again.
 */
#include "platform/csp/core/KeysFolderLock.h"

#include "platform/csp/core/CspError.h"
#include "platform/csp/core/UserFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace csp
{

KeysFolderLock::KeysFolderLock() : fd_(::open(userSubfolder("keys").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (fd_ < 0)
        throw CspError(NTE_FAIL);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            throw CspError(NTE_FAIL);
        }
    }
}

KeysFolderLock::~KeysFolderLock()
{
    ::close(fd_);
}

} // namespace csp
