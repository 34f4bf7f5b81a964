#include "base/system/HelperProgram.h"

#include "base/fs/Descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

extern char** environ;

namespace helper_program
{
namespace
{

using Clock = std::chrono::steady_clock;

// How long a helper killed at its limit is given to die before it is left to a later run to reap.
constexpr std::chrono::milliseconds DYING{500};

using filesys::Descriptor;

// Helpers killed at their limit that had not died by then.
std::mutex& unreapedMutex()
{
    static std::mutex guard;
    return guard;
}

std::vector<pid_t>& unreaped()
{
    static std::vector<pid_t> pids;
    return pids;
}

void reapLeftovers()
{
    const std::lock_guard lock(unreapedMutex());
    auto& pids = unreaped();
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
               pids.end());
}

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

// True while the helper is this process's child and not reaped (running or a zombie): its process group's
// id cannot belong to anyone else meanwhile. (A server worker's own reaper may have reaped it.)
bool stillOurs(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

pid_t spawn(const std::vector<std::string>& argv, int output)
{
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output != -1)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    // The caller may be a thread of the server's pool, which blocks every signal, in a worker that
    // ignores some: the helper starts with none blocked or ignored, in a group of its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "posix_spawn");
    return pid;
}

} // namespace

Outcome run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, bool capture,
            std::size_t maxOutput)
{
    if (argv.empty())
        throw std::system_error(EINVAL, std::generic_category(), "posix_spawn");
    reapLeftovers();
    const auto deadline = Clock::now() + limit;
    int ends[2] = {-1, -1};
    if (capture && ::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    const pid_t pid = spawn(argv, writeEnd.get());
    writeEnd.reset();
    // its end, as an event; none when it was already reaped by the process's own reaper
    Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    Outcome outcome;
    bool exited = ended.get() == -1;
    char buffer[4096];
    while (!exited || readEnd.get() != -1) {
        pollfd watched[2];
        nfds_t count = 0;
        if (readEnd.get() != -1)
            watched[count++] = {readEnd.get(), POLLIN, 0};
        if (!exited)
            watched[count++] = {ended.get(), POLLIN, 0};
        const int ready = ::poll(watched, count, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == ended.get()) {
                exited = true;
                continue;
            }
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got > 0)
                outcome.output.append(buffer,
                                      std::min(static_cast<std::size_t>(got),
                                               maxOutput - std::min(maxOutput, outcome.output.size())));
            else if (got == 0 || errno != EINTR)
                readEnd.reset();
        }
    }
    outcome.ended = exited && readEnd.get() == -1;
    if (!outcome.ended) {
        // the helper and whatever it started in its group; the helper itself also when it left the group
        if (stillOurs(pid)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        if (ended.get() != -1) {
            pollfd dying{ended.get(), POLLIN, 0};
            ::poll(&dying, 1, static_cast<int>(DYING.count()));
        }
    }
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid && outcome.ended)
        outcome.status = status;
    if (reaped == 0) {
        const std::lock_guard lock(unreapedMutex());
        unreaped().push_back(pid);
    }
    return outcome;
}

Outcome runShell(const std::string& command, std::chrono::milliseconds limit, bool capture)
{
    return run({"/bin/sh", "-c", command}, limit, capture);
}

} // namespace helper_program
