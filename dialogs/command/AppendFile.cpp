#include "dialogs/command/AppendFile.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"

#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace gui
{

bool isHiddenPath(std::string_view path)
{
    return path.starts_with('.') || path.find("/.") != std::string_view::npos;
}

void appendFile(std::string_view path, const std::vector<std::uint8_t>& bytes)
{
    const std::string name(path);
    // Judged as named and as reached: a visible link to a start-up file leads there.
    std::error_code error;
    const std::string reached = std::filesystem::weakly_canonical(name, error).string();
    if (isHiddenPath(name) || error || isHiddenPath(reached))
        throw filesys::WriteFileError(name);
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw filesys::WriteFileError(name);
    // A write cut short (a full disk) is taken back: the file ends where it ended before.
    const off_t formerEnd = ::lseek(fd, 0, SEEK_END);
    const bool written =
        formerEnd >= 0 && filesys::writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!written && formerEnd >= 0)
        (void)::ftruncate(fd, formerEnd);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        throw filesys::WriteFileError(name);
}

} // namespace gui
