#include "vaviravozor/update/ServerRestart.h"

#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/update/Layout.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace update
{
namespace
{

constexpr auto PID_FILE_TIMEOUT = std::chrono::seconds(20);
// The new master's workers end the old generation's workers soon after it has started: the old
// master must have been told to quit by then, or it would start new workers in their place.
constexpr auto PID_FILE_POLL = std::chrono::milliseconds(2);

BasicException restartError()
{
    return BasicException(207, orvex_signer::localization().message("QS-010005"), "");
}

// The process id in a pid file; 0 when it cannot be read.
std::uint32_t readPid(const std::string& path)
{
    std::ifstream file(path);
    unsigned long pid = 0;
    if (!(file >> pid) || pid == 0 || pid > 0x7FFFFFFF)
        return 0;
    return static_cast<std::uint32_t>(pid);
}

bool pollUntil(std::chrono::steady_clock::duration timeout, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(PID_FILE_POLL);
    }
    return true;
}

void removeRequestQueues(const Layout& layout)
{
    try {
        ipc::removeMessageQueues(layout.tmpFolder());
    } catch (...) {
    }
}

} // namespace

bool isOwnServerProcess(std::uint32_t pid)
{
    return process::runsAs(pid, host::SERVER_EXECUTABLE, true);
}

void updateHostExecutables(const Layout& layout)
{
    removeRequestQueues(layout);
    process::killByName(host::VAVIRAVOZOR_EXECUTABLE);

    const std::uint32_t oldMaster = readPid(layout.pidPath());
    if (!isOwnServerProcess(oldMaster) || ::kill(static_cast<pid_t>(oldMaster), SIGUSR2) != 0)
        throw restartError();

    // The old master renames its pid file once it has started the new executable; then it may
    // quit: the new master has its listening sockets already.
    const bool upgradeBegun = pollUntil(PID_FILE_TIMEOUT, [&] {
        const std::uint32_t current = readPid(layout.pidPath());
        return readPid(layout.oldPidPath()) == oldMaster || (current != 0 && current != oldMaster);
    });
    if (!upgradeBegun)
        throw restartError();
    ::kill(static_cast<pid_t>(oldMaster), SIGQUIT);

    const bool newMaster = pollUntil(PID_FILE_TIMEOUT, [&] {
        const std::uint32_t pid = readPid(layout.pidPath());
        return pid != 0 && pid != oldMaster && isOwnServerProcess(pid);
    });
    if (!newMaster)
        throw restartError();
}

bool isServerRunning(const Layout& layout)
{
    return isOwnServerProcess(readPid(layout.pidPath()));
}

bool startServer(const Layout& layout)
{
    return process::run(layout.hostFolder + "/" + host::SERVER_EXECUTABLE, "");
}

} // namespace update
