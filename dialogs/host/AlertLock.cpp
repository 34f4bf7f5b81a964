#include "dialogs/host/AlertLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace toolkit::host
{
namespace
{

constexpr char LOCK_NAME[] = "orvex-crash-alert.lock";

// A folder the user owns that neither group nor others can write: no one else can put a file in it.
bool privateFolder(const std::string& path)
{
    struct stat status {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string AlertLock::lockFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && privateFolder(runtime))
        return runtime;
    const std::string own = "/tmp/orvex-" + std::to_string(::geteuid());
    // mkdir fails on anything already there; whatever is there is used only when it is the user's own.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return privateFolder(own) ? own : std::string();
}

AlertLock::AlertLock()
{
    const std::string folder = lockFolder();
    if (folder.empty())
        return;
    m_fd = ::open((folder + "/" + LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_mayShow = errno != EWOULDBLOCK;
        ::close(m_fd);
        m_fd = -1;
    }
}

AlertLock::~AlertLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace toolkit::host
