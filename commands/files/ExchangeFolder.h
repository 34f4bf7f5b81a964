#pragma once

#include "base/archive/ZipArchive.h"
#include "base/errors/BasicException.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pelmo2
{

// One file of the exchange folder: its entry name ("name" or "sub-folder/name") and size.
struct FileSize {
    std::string name;
    std::uint64_t size;
};

// A file operation the user did not allow, or one on a folder no page may work in (code 325).
class PermissionRefused : public BasicException
{
  public:
    PermissionRefused();
};

// The files of one exchange folder, one level of sub-folders deep. No symbolic link below the folder is
// followed: linked files and sub-folders are neither listed, read, written through nor removed through.
// The temporary files a save writes beside their names (filesys::isTemporaryName) are never listed,
// read or removed as files of the folder.
// Each operation opens the folder and checks where it really is: a folder that turns out to be one no
// page may work in (a link swapped in after the path was checked, say) raises PermissionRefused.
class ExchangeFolder
{
  public:
    explicit ExchangeFolder(std::string path);

    // Makes the folder (one level) when missing, then writes every file entry of the archive in order,
    // creating its parent folders. Folder entries and names with ".." anywhere are skipped. An entry that
    // cannot be written (its folder cannot be made, a link or a non-folder is in its way, a link or a
    // non-file is at its name, its name has the form of a temporary file, the disk is full) stops the save
    // with filesys::WriteFileError naming it; the entries before it stay written. What killed saves left
    // in the folders written to is removed first.
    void save(const ZipArchive& archive) const;

    // The requested entries that can be opened, files of the folder in name order, then those of each
    // sub-folder (listing order) in name order. Sizes are taken before any byte is read: a total over
    // limit raises BasicException 503 with the limit as data. filesys::ReadFolderError when the folder's
    // sub-folders cannot be listed.
    ZipArchive read(const std::set<std::string>& entries, std::uint64_t limit) const;

    // Sizes of the readable files of the folder in name order and, with subFolders, of its sub-folders.
    std::vector<FileSize> find(bool subFolders) const;

    // Removes the named files, then every sub-folder left empty; failures to remove are ignored.
    void remove(const std::set<std::string>& entries) const;

  private:
    std::string path_;
};

} // namespace pelmo2
