#include "base/archive/ZipArchive.h"

#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/fs/Paths.h"

#include <sys/stat.h>

namespace
{

bool isLink(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Appends the entries of one folder on disk under the given name prefix: each sub-folder's own
// entry, then what it holds, then the files. Entry names use the shown (composed) names; the disk
// is given back the names it stores. A link to a folder is left out, so that a link to a parent
// cannot recurse forever.
void collect(const std::string& current, const std::string& prefix, std::vector<ZipEntry>& entries)
{
    for (const auto& sub : filesys::listFolderEntries(current, false, true, false)) {
        const std::string path = filesys::makePath(current, sub.diskName);
        if (isLink(path))
            continue;
        entries.push_back(ZipEntry{prefix + sub.name + "/", {}, true});
        collect(path, prefix + sub.name + "/", entries);
    }
    for (const auto& file : filesys::listFolderEntries(current, true, false, false))
        entries.push_back(ZipEntry{
            prefix + file.name, filesys::readFile(filesys::makePath(current, file.diskName), 0, 0), false});
}

} // namespace

ZipArchive::ZipArchive(std::string_view folder)
{
    collect(filesys::makePath(folder, ""), "", entries_);
}
