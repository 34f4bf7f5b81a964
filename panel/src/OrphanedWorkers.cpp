#include "panel/src/OrphanedWorkers.h"

#include "panel/src/ProcessClock.h"
#include "vaviravozor/front/Process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace control_panel
{
namespace
{

// Killed workers are waited for up to ten seconds.
constexpr int STOP_TRIES = 200;
constexpr auto STOP_PAUSE = std::chrono::milliseconds(50);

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
            // (an update that replaced the file under a running server leaves it running the former one)
            const std::string running = executableOf(info.pid);
            if (isSameUserPid(info.pid) && (running == executable || running == executable + " (deleted)"))
                orphans.push_back(info.pid);
        }
    } catch (...) {
        // an unreadable process table shows no orphans
    }
    return orphans;
}

bool stopOrphanedWorkers(const std::string& executable, std::uint32_t master)
{
    struct Killed {
        std::uint32_t pid;
        long long start;
    };
    std::vector<Killed> killed;
    for (const auto pid : orphanedWorkers(executable, master)) {
        killed.push_back({pid, processStartTicks(pid)});
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // A killed process lets go of its executable before it closes its files and sockets, and its first
    // thread may end before the others, which share its descriptors (the server's thread pool): it has
    // let go of the port once it is a zombie with no thread beside it, or gone (or its id is another
    // process's).
    const auto ended = [](const Killed& process) {
        if (processStartTicks(process.pid) != process.start)
            return true;
        if (process::isRunning(process.pid))
            return false;
        std::error_code error;
        auto threads = std::filesystem::directory_iterator("/proc/" + std::to_string(process.pid) + "/task", error);
        return error || std::distance(threads, std::filesystem::directory_iterator()) <= 1;
    };
    for (int tries = 0; tries < STOP_TRIES; ++tries) {
        std::erase_if(killed, ended);
        if (killed.empty())
            return true;
        std::this_thread::sleep_for(STOP_PAUSE);
    }
    return false;
}

} // namespace control_panel
