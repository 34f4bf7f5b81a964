#include "base/fs/FileLock.h"
#include "base/fs/tests/TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

// Whether another holder (a descriptor of its own, as another thread or process has) could take the
// lock now.
bool freeForOthers(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// A thread that holds a lock and calls code taking it again (under another name of the same file) goes
// on at once; the inner hold releases nothing, and others wait until the outer holder lets go.
TEST(FileLock, TheHoldingThreadTakesItAgainOthersWait)
{
    const testsupport::TempFolder folder;
    const std::string path = folder / "a.lock";
    {
        filesys::FileLock outer(path);
        ASSERT_TRUE(outer.held());
        EXPECT_FALSE(freeForOthers(path));
        {
            filesys::FileLock inner(folder.path() + "//a.lock");
            EXPECT_TRUE(inner.held());
        }
        EXPECT_FALSE(freeForOthers(path));
    }
    EXPECT_TRUE(freeForOthers(path));
}

} // namespace
