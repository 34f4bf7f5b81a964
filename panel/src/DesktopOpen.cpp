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
#include <thread>

#ifndef ORVEX_XDG_OPEN
#error "the build names the desktop's opener (ORVEX_XDG_OPEN)"
#endif

extern char** environ;

namespace control_panel::utils
{
namespace
{

constexpr auto OPEN_WAIT = std::chrono::seconds(2);
constexpr auto POLL_PAUSE = std::chrono::milliseconds(20);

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

// Collects the opener's exit status whenever it ends, so that it leaves no zombie behind.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

bool browseToFolder(const std::string& path)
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
    const auto deadline = std::chrono::steady_clock::now() + OPEN_WAIT;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended == -1 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            reapLater(pid);
            return true;
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

void openHyperlink(const std::wstring& link)
{
    const pid_t pid = startOpener(encoding::utf16_to_utf8(link));
    if (pid != 0)
        reapLater(pid);
}

} // namespace control_panel::utils
