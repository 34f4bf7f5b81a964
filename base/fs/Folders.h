#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace filesys
{

// One folder entry: the name as shown to callers (four decomposed Cyrillic letters composed) and
// the name as stored on disk, which is what the file system must be given back.
struct FolderEntry {
    std::string name;
    std::string diskName;
};

// The entries of a folder in the order the system delivers them, without "." and "..": folders
// when folders is set, regular files when files is set (both through links), nothing else.
// A missing folder with allowMissing gives an empty list; any other failure throws ReadFolderError.
std::vector<FolderEntry> listFolderEntries(std::string_view folder, bool files, bool folders,
                                           bool allowMissing);

// The shown names of listFolderEntries.
std::vector<std::string> listFolderFiles(std::string_view folder, bool files, bool folders,
                                         bool allowMissing);

// Makes the folder with mode 0775 and flushes its parent; false when it was not made (an existing folder
// included).
bool createFolder(std::string_view path);
bool createFolder(std::string_view folder, std::string_view name);

// Makes every folder of a received relative file path below base, not the last component (the
// file name), each flushed in its parent. A path that could reach outside base (see isSafeRelativePath) is refused with
// WriteFileError naming it, before anything is made.
void createSubFolders(std::string_view relative, std::string_view base);

// Removes the folder; with recursive, first everything below it. Links inside are removed as
// links: what they point to is never touched. True when the folder is gone (or never was).
bool deleteFolder(std::string_view path, bool recursive);

} // namespace filesys
