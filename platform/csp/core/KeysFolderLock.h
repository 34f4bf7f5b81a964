#pragma once

// The one exclusive lock (flock) on the user's keys folder that every process of the user takes for
// a change of its CSP data: a container's file or a certificate store, held from reading the file as
// it is now to writing the new one, so that no writer puts back another's old copy. flock locks of
// two descriptors conflict even inside one process: never take it twice on one path of calls.

namespace csp
{

class KeysFolderLock
{
  public:
    // Waits for the lock; CspError(NTE_FAIL) when the folder cannot be opened or locked.
    KeysFolderLock();
    ~KeysFolderLock();
    KeysFolderLock(const KeysFolderLock&) = delete;
    KeysFolderLock& operator=(const KeysFolderLock&) = delete;

  private:
    int fd_;
};

} // namespace csp
