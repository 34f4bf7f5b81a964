#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The diagnostic archive's file access in the logs folder, where anything the user's processes wrote
// may lie: only regular files are read, links are never followed, and a collector's file is written
// only as a new file or over a regular file of the user with no other name.
namespace email_content
{

// The names, as stored, of the folder's regular files (links, even to regular files, are left out), in
// the order the system lists them. Throws ReadFolderError when the folder cannot be listed.
std::vector<std::string> regularFileNames(const std::string& folder);

// The bytes of a regular file with one name that is no link, at most maxSize of them; ReadFileError
// otherwise (a symbolic or hard link, a device or a pipe, which is not waited for, a larger file).
std::vector<std::uint8_t> readRegularFile(const std::string& path, std::size_t maxSize);

// Writes a collector's file: created new (O_EXCL) when missing; an existing one is replaced in place
// only when it is a regular file of this user with one name. Never through a link. WriteFileError
// otherwise.
void writeCollectorFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace email_content
