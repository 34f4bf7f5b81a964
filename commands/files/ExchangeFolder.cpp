#include "commands/files/ExchangeFolder.h"

#include "base/errors/BasicException.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/fs/Paths.h"
#include "base/fs/TemporaryFiles.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/RefusedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace pelmo2
{

PermissionRefused::PermissionRefused()
    : BasicException(325, orvex_signer::localization().message("QS-004007"), "")
{
}

namespace
{

constexpr std::uint16_t TOTAL_SIZE_EXCEEDED = 503;

// An open descriptor, closed once.
class Descriptor
{
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Where an open folder really is, every link resolved; empty when it cannot be told.
std::string realPath(const Descriptor& folder)
{
    const std::string link = "/proc/self/fd/" + std::to_string(folder.get());
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// The exchange folder, opened; an invalid descriptor when it cannot be opened, PermissionRefused when
// what was opened is a refused place.
Descriptor openFolder(const std::string& path)
{
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && orvex_signer::isRefusedFolder(realPath(folder)))
        throw PermissionRefused();
    return folder;
}

// A folder entry of parent that is itself a folder and no link.
Descriptor openSubFolder(int parent, const std::string& name)
{
    return Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

enum class Kind { files, folders };

// Names of the regular files or folders of an open folder, links and the temporary files of saves left
// out, in the system's order.
std::vector<std::string> listNames(int folder, Kind kind)
{
    std::vector<std::string> names;
    Descriptor copy(::dup(folder));
    if (!copy.valid())
        return names;
    DIR* stream = ::fdopendir(copy.get());
    if (stream == nullptr)
        return names;
    copy.release();
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // what a save is writing, or a killed one left, is no file of the folder
        if (kind == Kind::files && filesys::isTemporaryName(name))
            continue;
        if ((kind == Kind::files && S_ISREG(status.st_mode)) || (kind == Kind::folders && S_ISDIR(status.st_mode)))
            names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

std::vector<std::string> sortedFileNames(int folder)
{
    std::vector<std::string> names = listNames(folder, Kind::files);
    std::sort(names.begin(), names.end());
    return names;
}

// A regular file of the folder opened for reading, with its size; nothing when it cannot be opened.
std::optional<std::pair<Descriptor, std::uint64_t>> openFile(int folder, const std::string& name)
{
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return std::make_pair(std::move(file), static_cast<std::uint64_t>(status.st_size));
}

// At most size bytes of the file: what was counted is what is sent.
std::vector<std::uint8_t> readCounted(const Descriptor& file, std::uint64_t size, const std::string& name)
{
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw filesys::ReadFileError(name);
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The sub-folders of the exchange folder, listing order; ReadFolderError when it cannot be opened.
std::vector<std::string> subFolders(const std::string& path, const Descriptor& folder)
{
    if (!folder.valid())
        throw filesys::ReadFolderError(path);
    return listNames(folder.get(), Kind::folders);
}

// Opens each level of the relative folder path below base, making the missing ones; WriteFileError
// naming entryPath when a level cannot be made or opened (a full disk, a link or a file in the way).
Descriptor makeLevels(const Descriptor& base, std::string_view relative, const std::string& entryPath)
{
    Descriptor current(::dup(base.get()));
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string level(relative.substr(start, end - start));
        const bool made = ::mkdirat(current.get(), level.c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
            throw filesys::WriteFileError(entryPath);
        Descriptor next = openSubFolder(current.get(), level);
        // a new folder is on disk in its parent before files are renamed into it
        if (!next.valid() || (made && !filesys::flushFolder(current.get())))
            throw filesys::WriteFileError(entryPath);
        current = std::move(next);
        start = end + 1;
    }
    return current;
}

// Removes what killed saves left in each folder a save writes to, once per folder and save: a page's
// archive names a folder as often as it likes, the folder is read through once.
class LeftoverSweep
{
  public:
    void once(int folder)
    {
        struct stat status {};
        if (::fstat(folder, &status) != 0 || !swept_.emplace(status.st_dev, status.st_ino).second)
            return;
        filesys::removeLeftoverTemporariesIn(folder);
    }

  private:
    std::set<std::pair<dev_t, ino_t>> swept_;
};

// Writes one file entry whole, or throws WriteFileError naming it: nothing the page is told was saved
// is missing from the disk.
void writeEntry(const std::string& folderPath, const Descriptor& folder, const ZipEntry& entry, LeftoverSweep& sweep)
{
    const std::string entryPath = filesys::makePath(folderPath, entry.name);
    const std::size_t slash = entry.name.rfind('/');
    const std::string_view parents =
        slash == std::string::npos ? std::string_view() : std::string_view(entry.name).substr(0, slash);
    const std::string fileName = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
    // a name of the save's own temporary files would be hidden from the page and taken for a leftover
    if (filesys::isTemporaryName(fileName))
        throw filesys::WriteFileError(entryPath);
    const Descriptor parent = makeLevels(folder, parents, entryPath);
    sweep.once(parent.get());
    // whole or not at all, and on disk before the page is told it was saved; an existing link, folder
    // or other non-file is left as it is
    filesys::writeFileAtomicallyAt(parent.get(), fileName, entry.data, 0600, entryPath);
}

} // namespace

class TotalSizeExceeded : public BasicException
{
  public:
    explicit TotalSizeExceeded(std::uint64_t limit)
        : BasicException(TOTAL_SIZE_EXCEEDED, orvex_signer::localization().message("QS-004008"),
                         std::to_string(limit))
    {
    }
};

ExchangeFolder::ExchangeFolder(std::string path) : path_(std::move(path)) {}

void ExchangeFolder::save(const ZipArchive& archive) const
{
    // the user's alone, like everything below it; an existing one is fine
    const bool made = ::mkdir(path_.c_str(), 0700) == 0;
    const Descriptor folder = openFolder(path_);
    std::string named = path_;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    if (!folder.valid() || (made && !filesys::flushFolderOf(named)))
        throw filesys::WriteFileError(path_);
    LeftoverSweep sweep;
    for (const ZipEntry& entry : archive.entries()) {
        if (entry.isDirectory || entry.name.find("..") != std::string::npos)
            continue;
        writeEntry(path_, folder, entry, sweep);
    }
}

ZipArchive ExchangeFolder::read(const std::set<std::string>& entries, std::uint64_t limit) const
{
    ZipArchive archive;
    std::uint64_t total = 0;
    const auto take = [&](int folder, const std::string& name, const std::string& entryName) {
        if (entries.count(entryName) == 0)
            return;
        auto file = openFile(folder, name);
        if (!file)
            return; // unreadable files are left out and not counted
        total += file->second;
        if (total > limit || total < file->second)
            throw TotalSizeExceeded(limit);
        archive.add({entryName, readCounted(file->first, file->second, filesys::makePath(path_, entryName)), false});
    };

    const Descriptor folder = openFolder(path_);
    if (folder.valid())
        for (const std::string& name : sortedFileNames(folder.get()))
            take(folder.get(), name, name);
    for (const std::string& sub : subFolders(path_, folder)) {
        const Descriptor subFolder = openSubFolder(folder.get(), sub);
        if (!subFolder.valid())
            continue;
        for (const std::string& name : sortedFileNames(subFolder.get()))
            take(subFolder.get(), name, sub + "/" + name);
    }
    return archive;
}

std::vector<FileSize> ExchangeFolder::find(bool withSubFolders) const
{
    std::vector<FileSize> found;
    const auto add = [&](int folder, const std::string& prefix) {
        for (const std::string& name : sortedFileNames(folder))
            if (const auto file = openFile(folder, name))
                found.push_back({prefix + name, file->second});
    };
    const Descriptor folder = openFolder(path_);
    if (folder.valid())
        add(folder.get(), "");
    if (withSubFolders)
        for (const std::string& sub : subFolders(path_, folder))
            if (const Descriptor subFolder = openSubFolder(folder.get(), sub); subFolder.valid())
                add(subFolder.get(), sub + "/");
    return found;
}

void ExchangeFolder::remove(const std::set<std::string>& entries) const
{
    const Descriptor folder = openFolder(path_);
    if (!folder.valid())
        throw filesys::ReadFolderError(path_);
    const auto removeNamed = [&](int at, const std::string& prefix) {
        for (const std::string& name : listNames(at, Kind::files))
            if (entries.count(prefix + name) != 0)
                ::unlinkat(at, name.c_str(), 0);
    };
    removeNamed(folder.get(), "");
    for (const std::string& sub : listNames(folder.get(), Kind::folders)) {
        if (const Descriptor subFolder = openSubFolder(folder.get(), sub); subFolder.valid())
            removeNamed(subFolder.get(), sub + "/");
        ::unlinkat(folder.get(), sub.c_str(), AT_REMOVEDIR); // stays when not empty
    }
}

} // namespace pelmo2
