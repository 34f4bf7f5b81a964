#include "panel/src/app/SingleInstance.h"

#include "panel/src/ProcessClock.h"
#include "vaviravozor/front/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace control_panel::single_instance
{
namespace
{

// The descriptor of the held lock; it stays open until the process ends, which releases the lock.
int& heldLock()
{
    static int descriptor = -1;
    return descriptor;
}

long long startOf(std::uint32_t pid)
{
    const long long ticks = processStartTicks(pid);
    return ticks < 0 ? std::numeric_limits<long long>::max() : ticks;
}

} // namespace

std::vector<std::uint32_t> otherCopies()
{
    // Copies run this process's own executable file as this user: a program that only bears the
    // panel's name is never asked to show its window or to quit.
    const std::string executable = process::ownExecutable();
    if (executable.empty())
        return {};
    std::vector<std::uint32_t> copies;
    const std::wstring name(PANEL_NAME, PANEL_NAME + sizeof PANEL_NAME - 1);
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const auto& info : process::list())
        if (info.name == name && info.pid != self && !info.zombie &&
            process::runsProgram(info.pid, executable))
            copies.push_back(info.pid);
    std::vector<std::pair<long long, std::uint32_t>> byStart;
    for (const auto pid : copies)
        byStart.emplace_back(startOf(pid), pid);
    std::sort(byStart.begin(), byStart.end());
    copies.clear();
    for (const auto& [start, pid] : byStart)
        copies.push_back(pid);
    return copies;
}

int takeLock(const std::string& lockPath)
{
    if (heldLock() >= 0)
        return 1;
    const int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return -1;
    int result = 0;
    while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        ::close(descriptor);
        return 0;
    }
    heldLock() = descriptor;
    return 1;
}

bool anotherCopyRuns(const std::string& lockPath)
{
    const int lock = takeLock(lockPath);
    if (lock == 1)
        return false;
    const auto copies = otherCopies();
    if (copies.empty())
        return lock == 0;
    ::kill(static_cast<pid_t>(copies.front()), SIGUSR1);
    return true;
}

} // namespace control_panel::single_instance
