#include "vaviravozor/update/RequestProcessStop.h"

#include "vaviravozor/front/HostPaths.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/update/Layout.h"
#include "vaviravozor/update/ProcessHandle.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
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

// True when one of the process's descriptors is open on the file.
bool hasOpen(std::uint32_t pid, const std::string& path)
{
    struct stat file {
    };
    if (::stat(path.c_str(), &file) != 0)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir(folder.c_str()), ::closedir);
    if (!descriptors)
        return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        struct stat opened {
        };
        if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &opened) == 0 &&
            opened.st_dev == file.st_dev && opened.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace

void endRequestProcess(const Layout& layout)
{
    try {
        const std::string queueFolder = layout.tmpFolder();
        const std::uint32_t pid = markHolder(queueFolder);
        const ProcessHandle requestProcess(pid);
        if (!requestProcess.runs() || !process::runsAs(pid, host::VAVIRAVOZOR_EXECUTABLE, true) ||
            !hasOpen(pid, front::requestProcessMarkPath(queueFolder)) || front::requestProcessOf(queueFolder).pid != pid ||
            !requestProcess.runs())
            return;
        requestProcess.signal(SIGKILL);
        requestProcess.waitEnd(END_LIMIT);
    } catch (...) {
    }
}

} // namespace update
