#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gui
{

// Adds the bytes at the end of the file, creating it when missing; what it held stays untouched even when
// the write fails, and a file that may be written but not read is extended all the same. Every write and
// the close are checked: filesys::WriteFileError naming the path.
void appendFile(std::string_view path, const std::vector<std::uint8_t>& bytes);

} // namespace gui
