#include "base/fs/Files.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Folders.h"
#include "base/fs/Paths.h"
#include "base/fs/TemporaryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

namespace filesys
{
namespace
{

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t UNMEASURED = std::numeric_limits<std::size_t>::max();

std::size_t measure(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return UNMEASURED;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return UNMEASURED;
    return static_cast<std::size_t>(end);
}

Bytes readOpened(std::FILE* file, const std::string& path, std::size_t minSize, std::size_t maxSize)
{
    const std::size_t length = measure(file);
    if (length < minSize)
        throw FileIOError(path, fileMessage("QS-0010"));
    if (maxSize != 0 && length > maxSize)
        throw FileIOError(path, fileMessage("QS-0011"));
    if (length == UNMEASURED)
        throw ReadFileError(path);
    Bytes bytes(length, 0);
    // A file that shrank under us, or an I/O error, must not pass for zero bytes of content.
    if (length != 0 && std::fread(bytes.data(), 1, length, file) != length)
        throw ReadFileError(path);
    return bytes;
}

Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

Bytes readFile(std::string_view path, std::size_t minSize, std::size_t maxSize)
{
    const std::string name(path);
    FileHandle file(std::fopen(name.c_str(), "rbe"));
    // A folder opens as a stream too, and may measure as the largest offset there is.
    struct stat status {
    };
    if (!file || ::fstat(::fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode))
        throw ReadFileError(name);
    try {
        return readOpened(file.get(), name, minSize, maxSize);
    } catch (const FileIOError&) {
        throw;
    } catch (const std::exception&) {
        throw ReadFileError(name);
    }
}

std::map<std::string, Bytes> readFiles(std::string_view folder, std::size_t minSize, std::size_t maxSize)
{
    std::map<std::string, Bytes> files;
    std::vector<FolderEntry> entries;
    try {
        entries = listFolderEntries(folder, true, false, false);
    } catch (const std::exception&) {
        return files;
    }
    for (const auto& entry : entries) {
        try {
            files.emplace(entry.name, readFile(makePath(folder, entry.diskName), minSize, maxSize));
        } catch (const std::exception&) {
            // Unreadable, too small or too large: left out, the others are still read.
        }
    }
    return files;
}

void writeFile(std::string_view folder, std::string_view name, const Bytes& bytes)
{
    writeFile(makePath(folder, name), bytes);
}

void writeFile(std::string_view path, std::string_view text)
{
    writeFile(path, textBytes(text));
}

void writeFile(std::string_view folder, std::string_view name, std::string_view text)
{
    writeFile(makePath(folder, name), textBytes(text));
}

void writeFile(std::string_view path)
{
    writeFile(path, Bytes{});
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

namespace
{

// Writes a fresh temporary file beside the target (a path, or a name inside the open folder), flushes it
// and closes it: its name, or WriteFileError naming errorName. The file is created with the mode under
// the umask, or, when exact, given exactly that mode; with an owner given, it takes that owner where the
// process may.
std::string writeFlushedTemporary(int folder, const std::string& target, const Bytes& bytes, mode_t mode,
                                  bool exact, const struct stat* owner, const std::string& errorName)
{
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(target);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw WriteFileError(errorName);
    // open() applied the umask, which an exact mode undoes.
    const bool moded = !exact || ::fchmod(fd, mode) == 0;
    if (owner != nullptr)
        (void)::fchown(fd, owner->st_uid, owner->st_gid);
    const bool written = moded && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlinkat(folder, temporary.c_str(), 0);
        throw WriteFileError(errorName);
    }
    return temporary;
}

// Writes a fresh temporary file beside the target, flushes it, renames it over the target and flushes
// the folder, so that the new file is on disk before success is reported. Temporary files that killed
// writers left beside the target are removed first.
void replaceAtomically(const std::string& target, const Bytes& bytes, mode_t mode, bool exact,
                       const struct stat* owner)
{
    removeLeftoverTemporaries(target);
    const std::string temporary = writeFlushedTemporary(AT_FDCWD, target, bytes, mode, exact, owner, target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw WriteFileError(target);
    }
    if (!flushFolderOf(target))
        throw WriteFileError(target);
}

} // namespace

void writeFileAtomically(std::string_view path, const Bytes& bytes)
{
    const std::string target(path);
    struct stat existing {
    };
    if (::stat(target.c_str(), &existing) == 0) {
        // The replacement keeps exactly the old mode and, where the process may, the old owner.
        replaceAtomically(target, bytes, existing.st_mode & 07777, true, &existing);
        return;
    }
    replaceAtomically(target, bytes, 0666, false, nullptr);
}

void writePrivateFileAtomically(std::string_view path, const Bytes& bytes)
{
    replaceAtomically(std::string(path), bytes, 0600, true, nullptr);
}

void writeFileAtomicallyWithMode(std::string_view path, const Bytes& bytes, unsigned mode)
{
    replaceAtomically(std::string(path), bytes, static_cast<mode_t>(mode & 07777), true, nullptr);
}

void writeFileAtomically(std::string_view path, std::string_view text)
{
    writeFileAtomically(path, textBytes(text));
}

void writeFileAtomicallyAt(int folder, const std::string& name, const Bytes& bytes, unsigned newMode,
                           const std::string& errorName)
{
    struct stat existing {
    };
    const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // what could not have been opened for writing is not replaced either
    if (exists && (!S_ISREG(existing.st_mode) || ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0))
        throw WriteFileError(errorName);
    const std::string temporary =
        exists ? writeFlushedTemporary(folder, name, bytes, existing.st_mode & 07777, true, &existing, errorName)
               : writeFlushedTemporary(folder, name, bytes, static_cast<mode_t>(newMode & 07777), false, nullptr,
                                       errorName);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        throw WriteFileError(errorName);
    }
    if (!flushFolder(folder))
        throw WriteFileError(errorName);
}

namespace
{

constexpr int MAX_LINKS_FOLLOWED = 40;

// The file a chain of symbolic links ends at (the path itself when it is no link), missing or not:
// the replacement is written there, so that the links stay.
std::string followLinks(std::string path)
{
    for (int step = 0; step < MAX_LINKS_FOLLOWED; ++step) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof target)
            return path;
        std::string next(target, static_cast<std::size_t>(length));
        if (next.front() != '/') {
            const auto slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + next;
        }
        path = std::move(next);
    }
    return path;
}

// Devices and pipes have no content to keep: they are written as they are.
void writeThrough(const std::string& path, const Bytes& bytes)
{
    FileHandle file(std::fopen(path.c_str(), "wbe"));
    if (!file)
        throw WriteFileError(path);
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Closing flushes the stream: a full disk often shows only here.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed)
        throw WriteFileError(path);
}

} // namespace

void writeFile(std::string_view path, const Bytes& bytes)
{
    const std::string name(path);
    struct stat existing {
    };
    if (::stat(name.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        writeThrough(name, bytes);
        return;
    }
    try {
        writeFileAtomically(followLinks(name), bytes);
    } catch (const std::exception&) {
        throw WriteFileError(name);
    }
}

void copyFile(std::string_view source, std::string_view target)
{
    writeFile(target, readFile(source, 0, 0));
}

void copyFiles(std::string_view source, std::string_view target, std::size_t minSize, std::size_t maxSize)
{
    for (const auto& [name, bytes] : readFiles(source, minSize, maxSize))
        writeFile(makePath(target, name), bytes);
}

bool removeFile(std::string_view path)
{
    const std::string name(path);
    return std::remove(name.c_str()) == 0 || errno == ENOENT;
}

void renameFile(std::string_view from, std::string_view to)
{
    const std::string source(from);
    const std::string target(to);
    if (std::rename(source.c_str(), target.c_str()) != 0)
        throw FileIOError(source, fileMessage("QS-0012"));
}

void changeFileWithChmod(std::string_view path, const std::function<std::string()>& change, bool allowMissing)
{
    const std::string name(path);
    struct stat status {
    };
    if (::stat(name.c_str(), &status) != 0) {
        if (errno == ENOENT && allowMissing) {
            try {
                change();
            } catch (...) {
            }
            return;
        }
        throw FileIOError(name, fileMessage("QS-0013"));
    }
    const mode_t mode = status.st_mode & 07777;
    (void)::chmod(name.c_str(), mode | S_IWUSR);
    const std::string changed = change();
    (void)::chmod(changed.c_str(), mode);
}

} // namespace filesys
