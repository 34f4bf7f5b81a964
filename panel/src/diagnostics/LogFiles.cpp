/*
 * Lists, reads and writes the files of the diagnostic archive while refusing links and special
 * files. Reading and replacing first open the file and then check the open descriptor, so the file
 * that was checked is the file that is used, even if the path changes meanwhile. Descriptors and
 * folder handles are closed by their owning objects, also when an exception leaves the function.
 */
#include "panel/src/diagnostics/LogFiles.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace email_content
{
namespace
{

// One open descriptor, closed with the object.
class Descriptor
{
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Succeeds only when exactly size bytes have arrived. read may return fewer than asked, so the
// loop moves on by what it got; an early end of file counts as failure.
bool readAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// An existing collector file opened for replacing: refused unless it is a regular file of this user
// with no other name (a hard link would carry the write to the file it shares).
int openExisting(const std::string& path)
{
    // Without O_NONBLOCK, opening a pipe that has no reader would hang here. O_TRUNC is left out
    // because nothing may be emptied before the checks below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    // ftruncate must stay last: the conditions are evaluated from left to right, so a refused file
    // keeps its contents.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::vector<std::string> regularFileNames(const std::string& folder)
{
    const std::unique_ptr<DIR, FolderCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        throw filesys::ReadFolderError(folder);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        struct stat status {};
        if (name != "." && name != ".." && ::fstatat(::dirfd(dir.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            names.push_back(name);
    }
    return names;
}

std::vector<std::uint8_t> readRegularFile(const std::string& path, std::size_t maxSize)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maxSize)
        throw filesys::ReadFileError(path);
    // The size seen by fstat is what gets read: bytes appended to a growing log later are not
    // included, while a file that shrank meanwhile raises the error below.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    if (!readAll(file.get(), bytes.data(), bytes.size()))
        throw filesys::ReadFileError(path);
    return bytes;
}

void writeCollectorFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only an existing name leads to the replacing path; other failures, such as a missing folder,
    // go straight to the error.
    if (fd < 0 && errno == EEXIST)
        fd = openExisting(path);
    if (fd < 0)
        throw filesys::WriteFileError(path);
    const Descriptor file(fd);
    if (!filesys::writeAll(file.get(), bytes.data(), bytes.size()))
        throw filesys::WriteFileError(path);
}

} // namespace email_content
