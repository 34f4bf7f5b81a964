/*
 * Runs weston in a forked child on the X display and, once its window shows, points this process's
 * Wayland environment at it. The constructor does not throw on its own failures: it records a
 * reason in failure_ and returns early, before the environment is touched. The destructor
 * therefore reads running() as "the environment was replaced" and undoes each stage only as far as
 * it was reached.
 */
#include "dialogs/host/tests/WaylandDisplay.h"

#include "dialogs/host/tests/VirtualDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr char SOCKET_NAME[] = "wayland-test";

// The flag tells a variable that was unset from one set to an empty string, which restore() must
// treat differently.
void keep(const char* name, std::string& saved, bool& had)
{
    const char* value = std::getenv(name);
    had = value != nullptr;
    saved = had ? value : "";
}

void restore(const char* name, const std::string& saved, bool had)
{
    if (had)
        ::setenv(name, saved.c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

WaylandDisplay::WaylandDisplay()
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/orvex-wayland-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        failure_ = "no temporary folder";
        return;
    }
    folder_ = folder;
    const std::string log = folder_ + "/weston.log";
    compositor_ = ::fork();
    if (compositor_ == 0) {
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execlp("weston", "weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so", "--use-pixman",
                 "--no-config", "--idle-time=0", "--width=800", "--height=600",
                 (std::string("--socket=") + SOCKET_NAME).c_str(), nullptr);
        ::_exit(127);
    }
    if (compositor_ < 0) {
        failure_ = "cannot start weston";
        return;
    }
    // up once its socket is there and its window shows on the X display
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG keeps the poll from blocking. A child that has ended is reaped here, so the pid
        // is reset to -1 to keep the destructor from signalling a number that may be reused.
        if (::waitpid(compositor_, &status, WNOHANG) == compositor_) {
            compositor_ = -1;
            failure_ = "weston ended at start (see its log)";
            return;
        }
        window_ = xdotool("search --class weston");
        // Several matches come one per line; the first is kept. Without a newline, find gives npos
        // and the whole text stays.
        window_ = window_.substr(0, window_.find('\n'));
        if (!window_.empty() && std::filesystem::exists(folder_ + "/" + SOCKET_NAME))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (window_.empty()) {
        failure_ = "weston did not show its window";
        return;
    }
    keep("WAYLAND_DISPLAY", savedWayland_, hadWayland_);
    keep("XDG_RUNTIME_DIR", savedRuntime_, hadRuntime_);
    ::setenv("WAYLAND_DISPLAY", SOCKET_NAME, 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
}

WaylandDisplay::~WaylandDisplay()
{
    // Also covers a compositor that started but showed no window in time.
    if (compositor_ > 0) {
        ::kill(compositor_, SIGTERM);
        int status = 0;
        ::waitpid(compositor_, &status, 0);
    }
    if (running()) {
        restore("WAYLAND_DISPLAY", savedWayland_, hadWayland_);
        restore("XDG_RUNTIME_DIR", savedRuntime_, hadRuntime_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void WaylandDisplay::focus() const
{
    xdotool("windowactivate --sync " + window_);
    xdotool("windowfocus --sync " + window_);
}
