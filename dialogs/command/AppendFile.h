#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gui
{

// Adds the bytes at the end of the file, creating it when missing; what it held stays untouched, and a
// write that fails part way (a full disk) is cut back to the former length. A file that may be written
// but not read is extended all the same. Every write, the flush and the close are checked:
// filesys::WriteFileError naming the path. A hidden file, or one in a hidden folder,
// as named or as its links lead, is never added to (a shell's start-up file runs what lands at its end):
// filesys::WriteFileError, with nothing written.
void appendFile(std::string_view path, const std::vector<std::uint8_t>& bytes);

// Whether a name of the path starts with a dot.
bool isHiddenPath(std::string_view path);

} // namespace gui
