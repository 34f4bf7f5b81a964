#include "panel/src/OrphanedWorkers.h"

#include "vaviravozor/front/Process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace control_panel
{
namespace
{

std::string executableOf(std::uint32_t pid)
{
    std::string target(4096, '\0');
    const ssize_t length =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

} // namespace

std::vector<std::uint32_t> orphanedWorkers(const std::string& executable, std::uint32_t master)
{
    std::vector<std::uint32_t> orphans;
    try {
        for (const auto& info : process::list()) {
            if (info.zombie || info.pid == master || (master != 0 && info.ppid == master))
                continue;
            if (isSameUserPid(info.pid) && executableOf(info.pid) == executable)
                orphans.push_back(info.pid);
        }
    } catch (...) {
        // an unreadable process table shows no orphans
    }
    return orphans;
}

bool stopOrphanedWorkers(const std::string& executable, std::uint32_t master)
{
    auto orphans = orphanedWorkers(executable, master);
    for (const auto pid : orphans)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (int tries = 0; tries < 100 && !orphans.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        orphans = orphanedWorkers(executable, master);
    }
    return orphans.empty();
}

} // namespace control_panel
