#include "dialogs/command/AppendFile.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace gui
{
namespace
{

// Adds the bytes at the end of the existing file itself; a write cut short (a full disk) is taken back,
// so that the file ends where it ended before. For what cannot be rewritten beside itself.
void appendInPlace(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        throw filesys::WriteFileError(name);
    const off_t formerEnd = ::lseek(fd, 0, SEEK_END);
    const bool written =
        formerEnd >= 0 && filesys::writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!written && formerEnd >= 0)
        (void)::ftruncate(fd, formerEnd);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        throw filesys::WriteFileError(name);
}

// Whether the regular file where the links of a path lead can be read whole and a new file made beside it.
bool replaceableBeside(const std::string& reached)
{
    const std::string folder = std::filesystem::path(reached).parent_path().string();
    return ::faccessat(AT_FDCWD, reached.c_str(), R_OK, AT_EACCESS) == 0 &&
           ::faccessat(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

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
    struct stat status {
    };
    if (::stat(name.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw filesys::WriteFileError(name);
        // A new file is written beside its name and renamed into place: a failed save makes no file.
        filesys::writeFile(name, bytes);
        return;
    }
    if (bytes.empty())
        return;
    if (!S_ISREG(status.st_mode) || !replaceableBeside(reached)) {
        appendInPlace(name, bytes);
        return;
    }
    // The former content and the addition go to a file beside it, which replaces it once on disk (mode and
    // owner kept): whatever step fails or is killed, the file holds the addition whole or not at all.
    std::vector<std::uint8_t> whole;
    try {
        whole = filesys::readFile(name, 0, 0);
    } catch (const std::exception&) {
        throw filesys::WriteFileError(name);
    }
    whole.insert(whole.end(), bytes.begin(), bytes.end());
    filesys::writeFile(name, whole);
}

} // namespace gui
