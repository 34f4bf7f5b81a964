#pragma once

#include <string>

namespace filesys
{

// An exclusive advisory lock (flock) on a lock file, created with mode 0600 when missing (never through
// a link), held for the object's life. It excludes holders in every process, the same one included.
class FileLock
{
  public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the lock file could not be opened or locked.
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

} // namespace filesys
