#include "base/system/ServerPidFile.h"

#include "base/fs/Descriptor.h"
#include "base/fs/FileIOError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace orvex_signer
{

std::uint32_t readServerPidFile(const std::string& path)
{
    // Enough for any process id with its blanks and line end; a longer file holds no pid of ours.
    constexpr std::size_t MAX_PID_TEXT = 32;
    const filesys::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const int fd = file.get();
    if (fd == -1)
        throw filesys::ReadFileError(path);
    struct stat status {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw filesys::ReadFileError(path);
    char text[MAX_PID_TEXT + 1];
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text)) == -1 && errno == EINTR) {
    }
    if (got < 0)
        throw filesys::ReadFileError(path);
    if (static_cast<std::size_t>(got) > MAX_PID_TEXT)
        throw std::out_of_range(path);
    const std::string pid(text, static_cast<std::size_t>(got));
    const unsigned long value = std::stoul(pid, nullptr, 10);
    if (value > UINT32_MAX)
        throw std::out_of_range(path);
    return static_cast<std::uint32_t>(value);
}

} // namespace orvex_signer
