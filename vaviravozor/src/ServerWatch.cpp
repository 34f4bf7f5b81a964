#include "vaviravozor/src/ServerWatch.h"

#include "base/system/Installation.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestProcessMark.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace
{

bool serverRuns()
{
    try {
        return process::isRunning(orvex_signer::hostPid());
    } catch (...) {
        return false;
    }
}

// The end of the server's running master as an event (a pidfd); -1 when none runs.
int runningMaster()
{
    try {
        const std::uint32_t pid = orvex_signer::hostPid();
        if (pid == 0 || !process::isRunning(pid))
            return -1;
        return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    } catch (...) {
        return -1;
    }
}

} // namespace

void endWithServer(const std::string& queueFolder, std::chrono::milliseconds grace)
{
    const int master = runningMaster();
    if (master == -1)
        return;
    std::thread([master, queueFolder, grace] {
        pollfd ended{master, POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(master);
        std::this_thread::sleep_for(grace);
        // The request loop is held by a request: the exchanges still open are let go of as the loop
        // would on its way out, unless a new server runs already and its front uses the folder.
        try {
            if (!serverRuns() &&
                front::requestProcessOf(queueFolder).pid == static_cast<std::uint32_t>(::getpid()))
                ipc::removeMessageQueues(queueFolder);
        } catch (...) {
        }
        ::_exit(0);
    }).detach();
}
