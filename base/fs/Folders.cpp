#include "base/fs/Folders.h"

#include "base/fs/FileIOError.h"
#include "base/fs/Paths.h"
#include "base/fs/TemporaryFiles.h"
#include "base/text/Strings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

namespace filesys
{
namespace
{

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

// Names delivered in decomposed form by some file systems and clients, with their composed form.
const std::array<std::pair<std::string_view, std::string_view>, 4> DECOMPOSED_LETTERS{{
    {"\xD0\xB5\xCC\x88", "\xD1\x91"}, // ё
    {"\xD0\xB8\xCC\x86", "\xD0\xB9"}, // й
    {"\xD0\x95\xCC\x88", "\xD0\x81"}, // Ё
    {"\xD0\x98\xCC\x86", "\xD0\x99"}, // Й
}};

std::string composeLetters(std::string name)
{
    for (const auto& [decomposed, composed] : DECOMPOSED_LETTERS) {
        for (auto at = name.find(decomposed); at != std::string::npos;
             at = name.find(decomposed, at + composed.size()))
            name.replace(at, decomposed.size(), composed);
    }
    return name;
}

enum class EntryKind { Folder, File, Link, Other };

// The entry itself, links not followed.
EntryKind ownKind(const std::string& path)
{
    struct stat status {
    };
    if (::lstat(path.c_str(), &status) != 0)
        return EntryKind::Other;
    if (S_ISLNK(status.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(status.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(status.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

// Calls visit (diskName) for every entry but "." and ".."; false when the folder is missing and
// that is allowed, throws ReadFolderError otherwise.
template <typename Visit> bool forEachEntry(std::string_view folder, bool allowMissing, Visit visit)
{
    const std::string path = folder.empty() ? std::string("/") : std::string(folder);
    FolderHandle dir(::opendir(path.c_str()));
    if (!dir) {
        if (allowMissing && errno == ENOENT)
            return false;
        throw ReadFolderError(std::string(folder));
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            visit(std::string(name));
    }
    return true;
}

} // namespace

std::vector<FolderEntry> listFolderEntries(std::string_view folder, bool files, bool folders,
                                           bool allowMissing)
{
    std::vector<FolderEntry> entries;
    forEachEntry(folder, allowMissing, [&](std::string diskName) {
        FolderEntry entry{composeLetters(diskName), std::move(diskName)};
        // On a file system that does not compose names itself, the shown name may not exist on
        // disk: the status is taken of the entry as stored.
        struct stat status {
        };
        if (::stat(makePath(folder, entry.diskName).c_str(), &status) != 0)
            return; // a dangling link or a vanished entry is neither a file nor a folder
        if ((folders && S_ISDIR(status.st_mode)) || (files && S_ISREG(status.st_mode)))
            entries.push_back(std::move(entry));
    });
    return entries;
}

std::vector<std::string> listFolderFiles(std::string_view folder, bool files, bool folders, bool allowMissing)
{
    std::vector<std::string> names;
    for (auto& entry : listFolderEntries(folder, files, folders, allowMissing))
        names.push_back(std::move(entry.name));
    return names;
}

namespace
{

// A new folder is flushed in its parent, so that files written into it and flushed there survive a
// power cut together with it.
bool makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0775) != 0)
        return false;
    (void)flushFolderOf(path);
    return true;
}

} // namespace

bool createFolder(std::string_view path)
{
    return makeFolder(std::string(path));
}

bool createFolder(std::string_view folder, std::string_view name)
{
    return createFolder(makePath(folder, name));
}

void createSubFolders(std::string_view relative, std::string_view base)
{
    if (!isSafeRelativePath(relative))
        throw WriteFileError(std::string(relative));
    const auto components = qs::splitVector(relative, '/', false, false);
    std::string path(base);
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        path += '/';
        path += components[i];
        (void)makeFolder(path);
    }
}

bool deleteFolder(std::string_view path, bool recursive)
{
    const std::string folder(path);
    // A link in place of the folder is not descended into: only the folder itself may go.
    if (recursive && ownKind(folder) == EntryKind::Folder) {
        std::vector<std::string> subFolders;
        std::vector<std::string> removable;
        forEachEntry(folder, true, [&](std::string diskName) {
            switch (ownKind(makePath(folder, diskName))) {
            case EntryKind::Folder:
                subFolders.push_back(std::move(diskName));
                break;
            case EntryKind::File:
            case EntryKind::Link:
                removable.push_back(std::move(diskName));
                break;
            case EntryKind::Other:
                break; // sockets, pipes, devices stay and keep the folder
            }
        });
        for (const auto& name : subFolders) {
            if (!deleteFolder(makePath(folder, name), true))
                return false;
        }
        for (const auto& name : removable) {
            if (::unlink(makePath(folder, name).c_str()) != 0 && errno != ENOENT)
                return false;
        }
    }
    return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

} // namespace filesys
