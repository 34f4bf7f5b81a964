#include "dialogs/toolkit/remote/HostProcess.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace toolkit::remote
{
namespace
{

// What a window system client needs to reach the display (display, authority, runtime folder), to speak
// the user's language and to keep its own files (recent files) in the caller's home; nothing else passes:
// neither what loads code into the host (module paths, preloads) nor what points it at other files or
// services.
constexpr std::array PASSED_VARIABLES{
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "HOME",
    "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE",
};

constexpr int READY_TIMEOUT_MS = 20000;

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execHost(const char* path, int fd, char* const* argv, char* const* envp)
{
    if (fd == HOST_STREAM_FD) {
        const int flags = ::fcntl(fd, F_GETFD);
        ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    } else if (::dup2(fd, HOST_STREAM_FD) < 0) {
        ::_exit(127);
    }
    ::syscall(SYS_close_range, HOST_STREAM_FD + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
    ::_exit(127);
}

} // namespace

std::vector<std::string> hostEnvironment()
{
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        for (const char* passed : PASSED_VARIABLES)
            if (name == passed && name.size() < text.size())
                variables.emplace_back(text);
    }
    return variables;
}

std::unique_ptr<HostProcess> HostProcess::start(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return nullptr;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;

    std::vector<std::string> environment = hostEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* const argv[] = {program.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0)
        execHost(path.c_str(), fds[1], argv, envp.data());
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return nullptr;
    }
    std::unique_ptr<HostProcess> host(new HostProcess(pid, fds[0]));
    // The host says it is ready once its display is open; otherwise it ends and closes the stream. A display
    // that does not answer within the time limit counts as none.
    pollfd ready{host->stream_.fd(), POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&ready, 1, READY_TIMEOUT_MS)) < 0 && errno == EINTR) {
    }
    if (polled <= 0)
        return nullptr;
    const std::optional<nlohmann::json> hello = host->stream_.receive();
    if (!hello || hello->value("ready", false) != true)
        return nullptr;
    return host;
}

int HostProcess::wait()
{
    using namespace std::chrono_literals;
    int status = 0;
    // A host that does not end within two seconds after its stream closed is killed.
    for (int tries = 0; tries < 200; ++tries) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

HostProcess::~HostProcess()
{
    stream_.close();
    wait();
}

} // namespace toolkit::remote
