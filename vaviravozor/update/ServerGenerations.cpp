#include "vaviravozor/update/ServerGenerations.h"

#include "base/system/ServerPidFile.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ProcessHandle.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace update
{
namespace
{

// How long an old generation has to answer what it holds after it was told to quit, and then to
// end after it was told to stop at once.
constexpr auto QUIT_LIMIT = std::chrono::seconds(10);
constexpr auto STOP_LIMIT = std::chrono::seconds(5);

// What the kernel shows as the executable of a process whose file was replaced since it started.
constexpr std::string_view DELETED = " (deleted)";

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The server executable as the kernel names it: the installation folder's links resolved.
std::string serverExecutable(const Layout& layout)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(layout.hostFolder.c_str(), nullptr),
                                                           &std::free);
    return (real ? std::string(real.get()) : layout.hostFolder) + "/bin/" + host::SERVER_EXECUTABLE;
}

std::string executableOf(std::uint32_t pid)
{
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 && static_cast<std::size_t>(length) < sizeof target
               ? std::string(target, static_cast<std::size_t>(length))
               : std::string();
}

// The state letter and parent of a process; the command name in parentheses may hold anything.
bool readStat(std::uint32_t pid, char* state, std::uint32_t* parent)
{
    const std::string stat = process::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    unsigned long ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %lu", state, &ppid) != 2)
        return false;
    *parent = static_cast<std::uint32_t>(ppid);
    return true;
}

std::uint32_t parentOf(std::uint32_t pid)
{
    char state = 0;
    std::uint32_t parent = 0;
    return readStat(pid, &state, &parent) ? parent : 0;
}

bool isWorkerTitle(std::string_view title)
{
    return endsWith(title, ": worker process") || endsWith(title, ": cache manager process") ||
           endsWith(title, ": cache loader process");
}

// The id in a pid file; 0 when there is none, it is no regular file or holds no id.
std::uint32_t pidIn(const std::string& path)
{
    try {
        return orvex_signer::readServerPidFile(path);
    } catch (...) {
        return 0;
    }
}

bool isPresent(const std::string& path)
{
    struct stat status {
    };
    return ::lstat(path.c_str(), &status) == 0;
}

// The old master, held: told apart again while the handle shows it running, so that its id cannot
// have passed to another process between the check and a signal.
struct HeldOldMaster {
    std::uint32_t pid;
    ProcessHandle handle;
    explicit HeldOldMaster(const Layout& layout) : pid(oldGenerationMaster(layout)), handle(pid) {}
    bool held(const Layout& layout) const
    {
        return pid != 0 && handle.runs() && oldGenerationMaster(layout) == pid && handle.runs();
    }
};

} // namespace

bool isInstallationServer(const Layout& layout, std::uint32_t pid)
{
    char state = 0;
    std::uint32_t parent = 0;
    if (pid == 0 || !readStat(pid, &state, &parent) || state == 'Z' || state == 'X' || !isSameUserPid(pid))
        return false;
    const std::string expected = serverExecutable(layout);
    const std::string executable = executableOf(pid);
    return executable == expected || executable == expected + std::string(DELETED);
}

bool isInstallationMaster(const Layout& layout, std::uint32_t pid)
{
    return isInstallationServer(layout, pid) && !isWorkerTitle(process::titleOf(pid));
}

std::uint32_t oldGenerationMaster(const Layout& layout)
{
    const std::uint32_t master = pidIn(layout.pidPath());
    const std::uint32_t old = pidIn(layout.oldPidPath());
    if (master == 0 || old == 0 || old == master)
        return 0;
    if (!isInstallationMaster(layout, master) || !isInstallationMaster(layout, old) || parentOf(master) != old)
        return 0;
    return old;
}

std::string endOldGeneration(const Layout& layout)
{
    try {
        const HeldOldMaster old(layout);
        if (old.held(layout)) {
            old.handle.signal(SIGQUIT);
            return "the former generation's master (process " + std::to_string(old.pid) +
                   ") ran beside this one and was told to quit";
        }
        // A pid file that names no server process of this installation is left from a generation that
        // ended; while an upgrade is under way it names the master that started it, which is left alone.
        const std::string path = layout.oldPidPath();
        if (isPresent(path) && !isInstallationServer(layout, pidIn(path)))
            ::unlink(path.c_str());
    } catch (...) {
    }
    return {};
}

bool awaitOldGenerationEnd(const Layout& layout)
{
    const HeldOldMaster old(layout);
    if (!old.held(layout))
        return true;
    old.handle.signal(SIGQUIT);
    if (::getppid() == static_cast<pid_t>(old.pid))
        return false;
    if (old.handle.waitEnd(QUIT_LIMIT))
        return true;
    old.handle.signal(SIGTERM);
    return old.handle.waitEnd(STOP_LIMIT);
}

} // namespace update
