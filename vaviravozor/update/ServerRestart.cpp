#include "vaviravozor/update/ServerRestart.h"

#include "base/errors/BasicException.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Pipe.h"
#include "base/system/ServerPidFile.h"
#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ProcessHandle.h"
#include "vaviravozor/update/RequestProcessStop.h"
#include "vaviravozor/update/ServerGenerations.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace update
{
namespace
{

constexpr auto PID_FILE_TIMEOUT = std::chrono::seconds(20);
constexpr auto PID_FILE_POLL = std::chrono::milliseconds(2);
// How long a new generation has to accept connections once its master runs, and its master to end
// when told to stop.
constexpr auto SERVE_TIMEOUT = std::chrono::seconds(20);
constexpr auto SERVE_POLL = std::chrono::milliseconds(20);
constexpr auto STOP_LIMIT = std::chrono::milliseconds(5000);
// What nginx says when a configuration test passes; what it says is read up to this size.
constexpr std::string_view TEST_PASSED = " test is successful";
constexpr std::size_t MAX_TEST_OUTPUT = 64 * 1024;

BasicException restartError()
{
    return BasicException(207, orvex_signer::localization().message("QS-010005"), "");
}

// The process id in a pid file; 0 when there is none (or it is no regular file).
std::uint32_t readPid(const std::string& path)
{
    try {
        return orvex_signer::readServerPidFile(path);
    } catch (...) {
        return 0;
    }
}

bool pollUntil(std::chrono::steady_clock::duration timeout, const std::function<bool()>& done,
               std::chrono::milliseconds interval = PID_FILE_POLL)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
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

// The lines of nginx's emergency messages in the launcher's output, without nginx's prefix.
std::string serverRefusal(const std::string& launcherOutput)
{
    constexpr std::string_view EMERGENCY = "[emerg] ";
    std::string refusal;
    std::size_t start = 0;
    while (start < launcherOutput.size()) {
        std::size_t end = launcherOutput.find('\n', start);
        if (end == std::string::npos)
            end = launcherOutput.size();
        const std::string_view line(launcherOutput.data() + start, end - start);
        if (const auto mark = line.find(EMERGENCY); mark != std::string_view::npos) {
            if (!refusal.empty())
                refusal += "\n";
            refusal += line.substr(mark + EMERGENCY.size());
        }
        start = end + 1;
    }
    return refusal;
}

// The new executable, module and configuration tested as the server will read them (nginx -t,
// through the launcher): what the server would refuse stops the update before the running server
// is signalled. BasicException 207 ("QS-010005") whose data is the server's own words.
void testNewServer(const Layout& layout)
{
    std::string output;
    try {
        detector::Pipe test(
            process::shellCommand(layout.hostFolder + "/" + host::SERVER_EXECUTABLE, "-t 2>&1"));
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, test.get()) != nullptr)
            if (output.size() < MAX_TEST_OUTPUT)
                output += buffer;
    } catch (...) {
    }
    // (nginx's own words; its exit status cannot be had in a worker, whose signal handler reaps
    // every child)
    if (output.find(TEST_PASSED) == std::string::npos) {
        const std::string refusal = serverRefusal(output);
        throw BasicException(207, orvex_signer::localization().message("QS-010005"),
                             refusal.empty() ? output : refusal);
    }
}

// A new generation that does not serve: its master is told to stop, then killed; its workers, which
// its end leaves without a master, are told to quit.
void endGeneration(const Layout& layout, const ProcessHandle& newMaster)
{
    if (newMaster.signal(SIGTERM) && !newMaster.waitEnd(STOP_LIMIT))
        newMaster.signal(SIGKILL);
    newMaster.waitEnd(STOP_LIMIT);
    endOrphanedWorkers(layout);
}

// The old master takes its pid file back once the executable it started has ended; until it has, no
// request could tell which server it reached. Should it not have done so in time while it runs, its
// pid file is put back for it.
void keepOldGeneration(const Layout& layout, const ProcessHandle& oldMaster)
{
    const std::uint32_t old = oldMaster.pid();
    // a new master that has not written its pid file yet is the old master's child
    for (const auto pid : mastersStartedBy(layout, old)) {
        const ProcessHandle child(pid);
        if (child.runs() && mastersStartedBy(layout, old).count(pid) != 0 && child.runs())
            endGeneration(layout, child);
    }
    const bool back = pollUntil(PID_FILE_TIMEOUT, [&] {
        return !oldMaster.runs() || (readPid(layout.pidPath()) == old && readPid(layout.oldPidPath()) == 0);
    });
    if (!back && oldMaster.runs() && readPid(layout.oldPidPath()) == old &&
        isInstallationMaster(layout, old) && !isInstallationMaster(layout, readPid(layout.pidPath())))
        ::rename(layout.oldPidPath().c_str(), layout.pidPath().c_str());
    endOrphanedWorkers(layout);
}

} // namespace

void updateHostExecutables(const Layout& layout)
{
    testNewServer(layout);
    const std::uint32_t oldMaster = readPid(layout.pidPath());
    const ProcessHandle master(oldMaster);
    if (!master.runs() || !isInstallationMaster(layout, oldMaster) || !master.runs())
        throw restartError();
    // A generation that an earlier update left beside the master goes first: while it runs, the
    // master's executable would ignore the signal.
    if (!awaitOldGenerationEnd(layout))
        throw restartError();
    removeRequestQueues(layout);
    endRequestProcess(layout);
    if (!master.signal(SIGUSR2))
        throw restartError();

    // The old master renames its pid file to nginx.pid.oldbin and starts the new executable, which
    // writes nginx.pid once it runs. When the new one ends instead (it refused its configuration,
    // or could not listen), the old master takes its pid file back and serves on as before. (Should
    // this process end before the old master is told to quit, the new generation's workers tell it.)
    bool begun = false;
    std::uint32_t newMaster = 0;
    pollUntil(PID_FILE_TIMEOUT, [&] {
        const std::uint32_t current = readPid(layout.pidPath());
        const std::uint32_t old = readPid(layout.oldPidPath());
        begun = begun || old == oldMaster || (current != 0 && current != oldMaster);
        if (current != 0 && current != oldMaster && isInstallationMaster(layout, current)) {
            newMaster = current;
            return true;
        }
        return begun && current == oldMaster && old == 0;
    });
    if (newMaster == 0) {
        keepOldGeneration(layout, master);
        throw restartError();
    }
    // The old generation serves on until the new one does: a new master that ends, or whose workers
    // do not accept connections in time, is ended, and the old master keeps the port.
    const ProcessHandle started(newMaster);
    const bool serves =
        pollUntil(
            SERVE_TIMEOUT, [&] { return !started.runs() || servesConnections(layout, newMaster); },
            SERVE_POLL) &&
        started.runs();
    if (!serves) {
        endGeneration(layout, started);
        keepOldGeneration(layout, master);
        throw restartError();
    }
    // Only now is the old master told to quit: its workers end once their requests are answered
    // (this update's among them), and the new master's workers serve.
    master.signal(SIGQUIT);
}

bool isServerRunning(const Layout& layout)
{
    return isInstallationMaster(layout, readPid(layout.pidPath()));
}

bool startServer(const Layout& layout)
{
    return process::run(layout.hostFolder + "/" + host::SERVER_EXECUTABLE, "");
}

} // namespace update
