#include "panel/src/ServerReload.h"

#include "panel/src/ProcessClock.h"
#include "vaviravozor/front/Process.h"

#include <algorithm>
#include <string>
#include <thread>

namespace control_panel
{
namespace
{

constexpr auto LOOK_PAUSE = std::chrono::milliseconds(20);

// The server's processes name their part in their title ("nginx: worker process"); a worker told to
// shut down says so there ("... is shutting down") once it has closed its listening sockets.
bool isWorkerTitle(const std::string& title)
{
    return title.find("worker process") != std::string::npos;
}

bool isShuttingDownTitle(const std::string& title)
{
    return title.find("is shutting down") != std::string::npos;
}

bool serves(const ServerWorker& worker)
{
    return process::isRunning(worker.pid) && processStartTicks(worker.pid) == worker.start &&
           !isShuttingDownTitle(process::titleOf(worker.pid));
}

} // namespace

std::vector<ServerWorker> servingWorkers(std::uint32_t master)
{
    std::vector<ServerWorker> workers;
    if (master == 0)
        return workers;
    try {
        for (const auto& info : process::list())
            if (info.ppid == master && !info.zombie && isWorkerTitle(info.title) && !isShuttingDownTitle(info.title))
                workers.push_back({info.pid, processStartTicks(info.pid)});
    } catch (...) {
        // an unreadable process table shows no workers: nothing to wait for
    }
    return workers;
}

bool awaitWorkersRetired(const std::vector<ServerWorker>& workers, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::none_of(workers.begin(), workers.end(), serves))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(LOOK_PAUSE);
    }
}

} // namespace control_panel
