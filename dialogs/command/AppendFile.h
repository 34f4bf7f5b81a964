#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gui
{

// Adds the bytes at the end of the file, creating it when missing: the file's former content and the bytes
// are written to a file beside it, flushed and renamed over it (as filesys::writeFile does: mode, owner
// and links kept), so that a failure or a kill at any step leaves the file as it was, or missing when it
// was, and never with part of the bytes. A file that may be written but not read, or whose folder takes
// no new file, and devices and pipes, are added to in place, a write that fails part way cut back to the
// former length. Every write, the flush and the close are checked: filesys::WriteFileError naming the
// path. A hidden file, or one in a hidden folder,
// as named or as its links lead, is never added to (a shell's start-up file runs what lands at its end):
// filesys::WriteFileError, with nothing written.
void appendFile(std::string_view path, const std::vector<std::uint8_t>& bytes);

// Whether a name of the path starts with a dot.
bool isHiddenPath(std::string_view path);

} // namespace gui
