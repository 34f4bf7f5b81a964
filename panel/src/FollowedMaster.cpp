#include "panel/src/FollowedMaster.h"

#include "panel/src/ProcessClock.h"

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace control_panel
{
namespace
{

struct Followed {
    std::mutex mutex;
    std::uint32_t pid = 0;
    // a process descriptor (closed on exec): it reads as ready once its process has ended
    int descriptor = -1;
    long long startTicks = -1;
};

// (the panel's ticks and the thread of a start or stop look at the server)
Followed& followed()
{
    static Followed master;
    return master;
}

bool hasEnded(int descriptor)
{
    pollfd ended{descriptor, POLLIN, 0};
    return ::poll(&ended, 1, 0) != 0;
}

} // namespace

bool stillFollowed(std::uint32_t pid)
{
    auto& master = followed();
    const std::lock_guard lock(master.mutex);
    return pid != 0 && pid == master.pid && master.descriptor != -1 && !hasEnded(master.descriptor);
}

void follow(std::uint32_t pid)
{
    auto& master = followed();
    const std::lock_guard lock(master.mutex);
    if (master.descriptor != -1)
        ::close(master.descriptor);
    master.pid = 0;
    master.descriptor = -1;
    master.startTicks = -1;
    if (pid == 0)
        return;
    const long descriptor = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (descriptor < 0)
        return;
    const long long start = processStartTicks(pid);
    // the process may have ended before its descriptor was had (and its id be another's)
    if (start < 0 || hasEnded(static_cast<int>(descriptor))) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    master.pid = pid;
    master.descriptor = static_cast<int>(descriptor);
    master.startTicks = start;
}

std::int64_t followedAge(std::uint32_t pid)
{
    auto& master = followed();
    const std::lock_guard lock(master.mutex);
    if (pid == 0 || pid != master.pid)
        return -1;
    // the start time counts clock ticks since boot, as the boot-time clock does (the uptime the kernel tells)
    timespec now{};
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0 || perSecond <= 0)
        return -1;
    const long long seconds = now.tv_sec - master.startTicks / perSecond;
    return seconds > 0 ? seconds : 0;
}

} // namespace control_panel
