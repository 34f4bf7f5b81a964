#include "vaviravozor/front/RequestProcessMark.h"

#include "vaviravozor/front/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>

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

// A request process that has just taken the mark writes its id at once.
constexpr auto MARK_WRITE_LIMIT = std::chrono::seconds(1);

// Takes the lock of an open mark; true when taken, else errno tells why not.
bool lockMark(int fd)
{
    flock lock = wholeFile(F_WRLCK);
    int result;
    while ((result = ::fcntl(fd, F_OFD_SETLK, &lock)) == -1 && errno == EINTR) {
    }
    return result == 0;
}

void writePid(int fd)
{
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
}

// The id in a held mark, once its holder has written it; 0 when none holds it or none was written
// in time.
std::uint32_t holderOf(const std::string& queueFolder)
{
    const auto deadline = std::chrono::steady_clock::now() + MARK_WRITE_LIMIT;
    for (;;) {
        const auto seen = requestProcessOf(queueFolder);
        if (!seen.runs || seen.pid != 0 || std::chrono::steady_clock::now() >= deadline)
            return seen.pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A new mark file, locked and naming this process, put in place of the mark; -1 when it could not be.
int replaceMark(const std::string& path)
{
    const std::string fresh = path + ".new-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1)
        return -1;
    if (lockMark(fd)) {
        writePid(fd);
        if (::rename(fresh.c_str(), path.c_str()) == 0)
            return fd;
    }
    ::unlink(fresh.c_str());
    ::close(fd);
    return -1;
}

} // namespace

bool isRequestProcess(std::uint32_t pid, const std::string& executable)
{
    return pid != 0 && process::runsProgram(pid, executable);
}

std::string requestProcessMarkPath(const std::string& queueFolder)
{
    return queueFolder + "/" + MARK_NAME;
}

RequestProcessMark::RequestProcessMark(const std::string& queueFolder)
    : fd_(::open(requestProcessMarkPath(queueFolder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600))
{
    if (fd_ == -1)
        return;
    if (lockMark(fd_)) {
        writePid(fd_);
        return;
    }
    if (errno != EAGAIN && errno != EACCES)
        return;
    ::close(fd_);
    fd_ = -1;
    // Another process holds the mark: a request process serves the folder; anything else is no
    // request process, and this one takes the mark.
    if (isRequestProcess(holderOf(queueFolder), process::ownExecutable())) {
        servedByAnother_ = true;
        return;
    }
    fd_ = replaceMark(requestProcessMarkPath(queueFolder));
    servedByAnother_ = fd_ == -1;
}

RequestProcessMark::~RequestProcessMark()
{
    if (fd_ != -1)
        ::close(fd_);
}

RequestProcessSeen requestProcessOf(const std::string& queueFolder)
{
    RequestProcessSeen seen;
    const int fd =
        ::open(requestProcessMarkPath(queueFolder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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
