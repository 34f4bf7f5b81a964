#include "vaviravozor/front/RequestProcessMark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace front
{
namespace
{

constexpr char MARK_NAME[] = ".vaviravozor.lock";

// An open file description's lock: it belongs to the descriptor that took it, so no other descriptor
// of the holder (opened and closed by a library, say) lets it go, and it ends with the process.
flock wholeFile(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

} // namespace

std::string requestProcessMarkPath(const std::string& queueFolder)
{
    return queueFolder + "/" + MARK_NAME;
}

RequestProcessMark::RequestProcessMark(const std::string& queueFolder)
    : fd_(::open(requestProcessMarkPath(queueFolder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
{
    if (fd_ == -1)
        return;
    flock lock = wholeFile(F_WRLCK);
    int result;
    while ((result = ::fcntl(fd_, F_OFD_SETLK, &lock)) == -1 && errno == EINTR) {
    }
    if (result == -1) {
        servedByAnother_ = errno == EAGAIN || errno == EACCES;
        return;
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd_, pid.data(), pid.size(), 0);
    }
}

RequestProcessMark::~RequestProcessMark()
{
    if (fd_ != -1)
        ::close(fd_);
}

RequestProcessSeen requestProcessOf(const std::string& queueFolder)
{
    RequestProcessSeen seen;
    const int fd = ::open(requestProcessMarkPath(queueFolder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1)
        return seen;
    flock lock = wholeFile(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        seen.runs = true;
        char text[24];
        const auto got = ::pread(fd, text, sizeof text - 1, 0);
        std::uint32_t pid = 0;
        const auto parsed = got > 0 ? std::from_chars(text, text + got, pid) : std::from_chars_result{};
        if (got > 0 && parsed.ec == std::errc() && parsed.ptr == text + got)
            seen.pid = pid;
    }
    ::close(fd);
    return seen;
}

} // namespace front
