#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace filesys
{

// An exclusive advisory lock (flock) on a lock file, created with mode 0600 when missing (never through
// a link), held for the object's life. It excludes holders in every process and every other thread of
// this one. A thread that already holds the lock of the same file gets it again at once: the inner
// object holds nothing of its own and leaves the lock to the outer one (a writer of a file may call
// code that takes the same lock, as the renewal of its keys does).
class FileLock
{
  public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the lock file could not be opened or locked.
    bool held() const { return fd_ >= 0 || nested_; }

  private:
    std::pair<dev_t, ino_t> file_{};
    int fd_;
    bool nested_ = false;
};

} // namespace filesys
