#pragma once

#include "base/fs/FileLock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace client_prop
{

// The lock that writers of one property file hold from their read to their write: its companion lock
// file, path + ".lock".
class FileLock : public filesys::FileLock
{
  public:
    explicit FileLock(const std::string& propertyPath) : filesys::FileLock(propertyPath + ".lock") {}
};

// Writes the bytes to a fresh temporary file beside the path (mode 0600), flushes it and renames it over
// the path, so that readers see the old content or the new one, never a part. False on any failure.
bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace client_prop
