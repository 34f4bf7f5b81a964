#include "dialogs/policy/BoundedRegexMatch.h"

#include <cerrno>
#include <csignal>
#include <regex>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The child's one-byte verdicts. It reports through a pipe rather than its exit status, which a
// process-wide SIGCHLD handler of a host program could reap first.
constexpr char MATCHED = 'm';
constexpr char NOT_MATCHED = 'n';
constexpr char INVALID_PATTERN = 'i';
constexpr char MATCH_FAILED = 'f';

class FileDescriptor
{
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

[[noreturn]] void report(int pipe, char verdict)
{
    while (::write(pipe, &verdict, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

// The parent may be multi-threaded: the child only resets its signals, compiles, matches and reports.
// Default handlers, so that a crash ends the child instead of running the process's crash handler; no
// core file, which would hold the password.
[[noreturn]] void runChild(std::wstring_view pattern, std::wstring_view text, int pipe)
{
    struct sigaction defaults {
    };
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
        report(pipe, INVALID_PATTERN);
    } catch (...) {
        report(pipe, MATCH_FAILED);
    }
    try {
        report(pipe, std::regex_match(text.begin(), text.end(), expression) ? MATCHED : NOT_MATCHED);
    } catch (...) {
        report(pipe, MATCH_FAILED);
    }
}

// Owns a started child: on the way out it is killed (it has reported or is of no more use) and
// reaped. The kill goes through a pid descriptor, so that it cannot reach another process that got the
// pid after someone else reaped the child.
class ChildProcess
{
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))
    {
    }
    ~ChildProcess()
    {
        if (pidfd_.get() >= 0)
            ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
        else
            ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

  private:
    pid_t pid_;
    FileDescriptor pidfd_;
};

// The verdict written before the deadline; a child that overran it, or ended without a verdict (a
// crash closes the pipe), was abandoned.
BoundedMatch awaitVerdict(const FileDescriptor& pipe, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return BoundedMatch::abandoned;
        pollfd watched{pipe.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready > 0)
            break;
    }
    char verdict = 0;
    ssize_t got;
    while ((got = ::read(pipe.get(), &verdict, 1)) < 0 && errno == EINTR) {
    }
    switch (got == 1 ? verdict : 0) {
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
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    const FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0)
        runChild(pattern, text, writeEnd.get());

    const ChildProcess child(pid);
    writeEnd.reset(); // the child's death alone must close the pipe
    return awaitVerdict(readEnd, deadline);
}
