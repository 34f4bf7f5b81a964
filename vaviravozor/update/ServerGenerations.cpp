#include "vaviravozor/update/ServerGenerations.h"

#include "base/system/ServerPidFile.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/ServerConfig.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ProcessHandle.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

namespace update
{
namespace
{

// How long an old generation has to answer what it holds after it was told to quit, and then to
// end after it was told to stop at once.
constexpr auto QUIT_LIMIT = std::chrono::seconds(10);
constexpr auto STOP_LIMIT = std::chrono::seconds(5);

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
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

// The inodes of the listening TCP sockets of this network namespace.
std::set<std::string> listeningSockets()
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(process::readProcFile(table));
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string field, state, inode;
            for (int i = 0; i < 10 && fields >> field; ++i) {
                if (i == 3)
                    state = field;
                if (i == 9)
                    inode = field;
            }
            if (state == "0A" && !inode.empty())
                inodes.insert(inode);
        }
    }
    return inodes;
}

std::string linkOf(const std::string& path)
{
    char target[256];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 && static_cast<std::size_t>(length) < sizeof target
               ? std::string(target, static_cast<std::size_t>(length))
               : std::string();
}

// True when the process's event set watches one of the listening sockets: it accepts connections.
bool acceptsOn(std::uint32_t pid, const std::set<std::string>& sockets)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    const std::unique_ptr<DIR, decltype(&::closedir)> fds(::opendir((folder + "/fd").c_str()), &::closedir);
    if (!fds)
        return false;
    while (const dirent* entry = ::readdir(fds.get())) {
        if (linkOf(folder + "/fd/" + entry->d_name) != "anon_inode:[eventpoll]")
            continue;
        std::istringstream lines(process::readProcFile(folder + "/fdinfo/" + entry->d_name));
        std::string line;
        while (std::getline(lines, line)) {
            int watched = -1;
            if (std::sscanf(line.c_str(), "tfd: %d", &watched) != 1)
                continue;
            const std::string socket = linkOf(folder + "/fd/" + std::to_string(watched));
            constexpr std::string_view SOCKET = "socket:[";
            if (socket.size() > SOCKET.size() + 1 && socket.compare(0, SOCKET.size(), SOCKET) == 0 &&
                sockets.count(socket.substr(SOCKET.size(), socket.size() - SOCKET.size() - 1)) != 0)
                return true;
        }
    }
    return false;
}

} // namespace

bool isInstallationServer(const Layout& layout, std::uint32_t pid)
{
    return process::runsExecutable(pid, layout.hostFolder + "/bin/" + host::SERVER_EXECUTABLE);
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
    if (!isInstallationMaster(layout, master) || !isInstallationMaster(layout, old) ||
        parentOf(master) != old)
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

bool servesConnections(const Layout& layout, std::uint32_t master)
{
    try {
        const std::set<std::string> sockets = listeningSockets();
        for (const auto& info : process::list())
            if (info.ppid == master && !info.zombie && isWorkerTitle(info.title) &&
                isInstallationServer(layout, info.pid) && acceptsOn(info.pid, sockets))
                return true;
    } catch (...) {
    }
    return false;
}

std::set<std::uint32_t> mastersStartedBy(const Layout& layout, std::uint32_t master)
{
    std::set<std::uint32_t> started;
    try {
        for (const auto& info : process::list())
            if (info.ppid == master && !info.zombie && isInstallationMaster(layout, info.pid) &&
                parentOf(info.pid) == master)
                started.insert(info.pid);
    } catch (...) {
    }
    return started;
}

void endOrphanedWorkers(const Layout& layout)
{
    try {
        const auto isServer = [&layout](std::uint32_t pid) { return isInstallationServer(layout, pid); };
        for (const auto pid :
             server_config::orphanedWorkers(process::list(), pidIn(layout.pidPath()), isServer)) {
            // held, and told apart again while held: the id cannot have passed to another process.
            // Told to quit, not killed: it lets go of the port at once and answers what it carries
            // out, each request within its own limit (an update whose master was killed under it
            // among them, whose caller waits for its answer). A stopped one carries nothing out and
            // would hold the port until it is continued: it is killed.
            const ProcessHandle worker(pid);
            char state = 0;
            std::uint32_t parent = 0;
            if (worker.runs() && isServer(pid) && isWorkerTitle(process::titleOf(pid)) &&
                readStat(pid, &state, &parent) && worker.runs())
                worker.signal(state == 'T' ? SIGKILL : SIGQUIT);
        }
    } catch (...) {
    }
}

} // namespace update
