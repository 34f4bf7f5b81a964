#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace client_prop
{

// An exclusive advisory lock on the property file's companion lock file (path + ".lock", mode 0600),
// held for the object's life; it excludes writers in every process, the same one included.
class FileLock
{
  public:
    explicit FileLock(const std::string& propertyPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the lock file could not be opened or locked.
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Writes the bytes to a fresh temporary file beside the path (mode 0600), flushes it and renames it over
// the path, so that readers see the old content or the new one, never a part. False on any failure.
bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace client_prop
