#include "panel/src/DesktopOpen.h"

#include "base/text/Encoding.h"
#include "panel/src/SpawnAttributes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#ifndef ORVEX_XDG_OPEN
#error "the build names the desktop's opener (ORVEX_XDG_OPEN)"
#endif

extern char** environ;

namespace control_panel::utils
{
namespace
{

// An opener that ends with a failure within this time is taken to have failed to open.
constexpr auto OPEN_WAIT = std::chrono::seconds(2);

// Runs the opener with one argument, never through a shell; its process id, or 0 when it cannot start.
pid_t startOpener(const std::string& argument)
{
    const control_panel::SpawnAttributes attributes;
    std::string program = ORVEX_XDG_OPEN;
    std::string copy = argument;
    char* const argv[] = {program.data(), copy.data(), nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv, environ) == 0 ? pid : 0;
}

// Collects the opener's exit status on a thread of its own whenever it ends, so that it leaves no
// zombie behind and nobody waits for it; failed runs there when it ended with a failure in time.
void reapLater(pid_t pid, std::function<void()> failed = {})
{
    const auto started = std::chrono::steady_clock::now();
    try {
        std::thread([pid, started, failed = std::move(failed)] {
            int status = 0;
            pid_t ended = -1;
            while ((ended = ::waitpid(pid, &status, 0)) == -1 && errno == EINTR) {
            }
            const bool succeeded = ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (failed && !succeeded && std::chrono::steady_clock::now() - started < OPEN_WAIT)
                failed();
        }).detach();
    } catch (const std::system_error&) {
        // no thread to be had: the opener runs on, its status is collected when the panel ends
    }
}

} // namespace

bool browseToFolder(const std::string& path, std::function<void()> failed)
{
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error))
        return false;
    const std::filesystem::path folder = std::filesystem::absolute(path, error);
    if (error)
        return false;
    const pid_t pid = startOpener(folder.string());
    if (pid == 0)
        return false;
    reapLater(pid, std::move(failed));
    return true;
}

void openHyperlink(const std::wstring& link)
{
    const pid_t pid = startOpener(encoding::utf16_to_utf8(link));
    if (pid != 0)
        reapLater(pid);
}

} // namespace control_panel::utils
