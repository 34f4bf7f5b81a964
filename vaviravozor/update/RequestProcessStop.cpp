#include "vaviravozor/update/RequestProcessStop.h"

#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ProcessHandle.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

namespace update
{
namespace
{

// A request process that has just taken the mark writes its id at once.
constexpr auto MARK_WRITE_LIMIT = std::chrono::seconds(1);
constexpr auto END_LIMIT = std::chrono::seconds(5);
constexpr auto POLL = std::chrono::milliseconds(5);

// The id in the mark while a process holds it; 0 when none holds it.
std::uint32_t markHolder(const std::string& queueFolder)
{
    const auto deadline = std::chrono::steady_clock::now() + MARK_WRITE_LIMIT;
    for (;;) {
        const auto seen = front::requestProcessOf(queueFolder);
        if (!seen.runs || seen.pid != 0 || std::chrono::steady_clock::now() >= deadline)
            return seen.pid;
        std::this_thread::sleep_for(POLL);
    }
}

} // namespace

void endRequestProcess(const Layout& layout)
{
    try {
        const std::string queueFolder = layout.tmpFolder();
        const std::uint32_t pid = markHolder(queueFolder);
        const ProcessHandle requestProcess(pid);
        // The mark is held while its writer runs and only the user writes it: the id in a held mark is
        // the request process's. (Its descriptors cannot be looked at: it keeps itself out of reach of
        // other processes of the user.)
        if (!requestProcess.runs() ||
            !front::isRequestProcess(pid, layout.controlPanelBundlePath() + "MacOS/" +
                                              host::VAVIRAVOZOR_EXECUTABLE) ||
            front::requestProcessOf(queueFolder).pid != pid || !requestProcess.runs())
            return;
        requestProcess.signal(SIGKILL);
        requestProcess.waitEnd(END_LIMIT);
    } catch (...) {
    }
}

} // namespace update
