#include "platform/csp/core/UserFolder.h"

#include "base/fs/Catalog.h"
#include "base/fs/TemporaryFiles.h"
#include "platform/csp/core/CspError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace csp
{

namespace
{

// A folder made here is flushed in its parent: the key containers written into it must not vanish
// with it at a power cut.
void ensurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0) {
        if (!filesys::flushFolderOf(path))
            throw CspError(NTE_FAIL);
    } else if (errno != EEXIST) {
        throw CspError(NTE_FAIL);
    }
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        throw CspError(NTE_FAIL);
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        throw CspError(NTE_FAIL);
}

} // namespace

std::string userFolder()
{
    const std::string path = filesys::catalog::userHome() + "/.orvex-csp";
    ensurePrivateFolder(path);
    return path;
}

std::string userSubfolder(const std::string& name)
{
    const std::string path = userFolder() + "/" + name;
    ensurePrivateFolder(path);
    return path;
}

bool isTrustedFile(const std::string& path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace csp
