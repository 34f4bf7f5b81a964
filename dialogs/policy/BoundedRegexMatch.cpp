#include "dialogs/policy/BoundedRegexMatch.h"

#include <cerrno>
#include <csignal>
#include <regex>
#include <system_error>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Exit statuses of the child; anything else (a signal included) means it was abandoned.
constexpr int MATCHED = 0;
constexpr int NOT_MATCHED = 1;
constexpr int INVALID_PATTERN = 2;
constexpr int MATCH_FAILED = 3;

// The parent may be multi-threaded: the child only resets its signals, compiles, matches and leaves.
// Default handlers, so that a crash ends the child instead of running the process's crash handler; no
// core file, which would hold the password.
[[noreturn]] void runChild(std::wstring_view pattern, std::wstring_view text)
{
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    std::wregex expression;
    try {
        expression.assign(pattern.begin(), pattern.end(), std::regex_constants::ECMAScript);
    } catch (const std::regex_error&) {
        ::_exit(INVALID_PATTERN);
    } catch (...) {
        ::_exit(MATCH_FAILED);
    }
    try {
        ::_exit(std::regex_match(text.begin(), text.end(), expression) ? MATCHED : NOT_MATCHED);
    } catch (...) {
        ::_exit(MATCH_FAILED);
    }
}

// Owns a started child: kills it unless it was reaped, and always reaps it.
class ChildProcess
{
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess()
    {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            waitForExit();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The raw wait status, or -1 when the child was reaped by someone else.
    int waitForExit()
    {
        int status = 0;
        pid_t result;
        do
            result = ::waitpid(pid_, &status, 0);
        while (result < 0 && errno == EINTR);
        reaped_ = true;
        return result == pid_ ? status : -1;
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
};

class FileDescriptor
{
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// True when the child ended before the deadline (its pid descriptor became readable).
bool endsBefore(const FileDescriptor& pidfd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
    }
}

// Called directly: the C library's wrapper of this version is declared without C linkage.
int openPidDescriptor(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

BoundedMatch verdictOf(int status)
{
    if (status < 0 || !WIFEXITED(status))
        return BoundedMatch::abandoned;
    switch (WEXITSTATUS(status)) {
    case MATCHED:
        return BoundedMatch::matched;
    case NOT_MATCHED:
        return BoundedMatch::notMatched;
    case INVALID_PATTERN:
        return BoundedMatch::invalidPattern;
    default:
        return BoundedMatch::abandoned;
    }
}

} // namespace

BoundedMatch matchInChild(std::wstring_view pattern, std::wstring_view text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0)
        runChild(pattern, text);

    ChildProcess child(pid);
    const FileDescriptor pidfd(openPidDescriptor(pid));
    if (pidfd.get() < 0)
        throw std::system_error(errno, std::generic_category(), "pidfd_open");
    if (!endsBefore(pidfd, deadline))
        return BoundedMatch::abandoned; // the child is killed and reaped on the way out
    return verdictOf(child.waitForExit());
}
