#include "vaviravozor/update/ProcessHandle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

// (Called through syscall: the C library's header for these lacks C linkage for C++.)

namespace update
{

ProcessHandle::ProcessHandle(std::uint32_t pid) : pid_(pid)
{
    if (pid != 0 && pid <= 0x7FFFFFFF)
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

ProcessHandle::~ProcessHandle()
{
    if (fd_ != -1)
        ::close(fd_);
}

bool ProcessHandle::runs() const
{
    return fd_ != -1 && !waitEnd(std::chrono::milliseconds(0));
}

bool ProcessHandle::signal(int number) const
{
    return fd_ != -1 && ::syscall(SYS_pidfd_send_signal, fd_, number, nullptr, 0) == 0;
}

bool ProcessHandle::waitEnd(std::chrono::milliseconds limit) const
{
    if (fd_ == -1)
        return true;
    // the pidfd becomes readable once the process has ended, its files and locks let go
    pollfd ended{fd_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int result = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (result > 0)
            return true;
        if (result == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace update
