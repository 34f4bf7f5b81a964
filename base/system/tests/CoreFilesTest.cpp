#include "base/system/CoreFiles.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// In a child that starts with core files allowed (as a shell with "ulimit -c unlimited" would start it):
// afterwards no core file at all, not even by raising the limit again, and the process is not dumpable.
TEST(CoreFiles, NoCoreLimitAndNotDumpable)
{
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit allowed{};
        ::getrlimit(RLIMIT_CORE, &allowed);
        allowed.rlim_cur = allowed.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &allowed) != 0 || allowed.rlim_cur == 0 || ::prctl(PR_GET_DUMPABLE) != 1)
            ::_exit(10); // the starting state this test needs
        qs::keepOutOfCoreFiles();
        rlimit after{};
        ::getrlimit(RLIMIT_CORE, &after);
        if (after.rlim_cur != 0 || after.rlim_max != 0)
            ::_exit(1);
        const rlimit raised{1 << 20, 1 << 20};
        if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raised) == 0)
            ::_exit(2);
        ::_exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "core files are forbidden for the test process already";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
