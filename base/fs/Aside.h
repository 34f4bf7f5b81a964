#pragma once

#include <string>
#include <string_view>

namespace filesys
{

// Keeps the file's present content under a new name beside it: path + "." + reason + "-" + the UTC time
// as YYYYmmdd-HHMMSS (with "-2", "-3"... when that name is taken). It is a second link to the same
// inode, so its mode and owner stay as they were and the path itself is untouched: the caller replaces
// or removes it. Never replaces an existing file; returns the new name, or throws WriteFileError.
std::string keepAside(const std::string& path, std::string_view reason);

} // namespace filesys
