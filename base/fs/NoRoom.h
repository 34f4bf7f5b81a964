#pragma once

#include <string>

namespace filesys
{

// True when a write of path failed for want of room: error (the failed call's errno, taken where the
// failure is caught) is ENOSPC or EDQUOT, or the file system the path lies on (that of its nearest
// existing folder) holds no block or no file more for this user.
bool noRoomFor(const std::string& path, int error);

} // namespace filesys
