/*
 * Lets a thread sleep on up to three descriptors at once: inotify watches on two folders and a
 * process descriptor for the server's master. The constructor opens the watches, follow() opens
 * the third later, and wait() polls whichever are open and tells which side changed. One that
 * could not be opened stays -1 and is left out, so its changes wake nothing.
 */
#include "vaviravozor/src/LoopWake.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace
{

int watchFolder(const std::string& folder, std::uint32_t events)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd != -1 && ::inotify_add_watch(fd, folder.c_str(), events) == -1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Relies on IN_NONBLOCK: the read that finds the queue empty fails and ends the loop instead of
// blocking. Events left unread would keep the descriptor ready and make each later wait return at
// once.
void drain(int fd)
{
    char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
}

void closeIfOpen(int& fd)
{
    if (fd != -1)
        ::close(fd);
    fd = -1;
}

} // namespace

LoopWake::LoopWake(const std::string& queueFolder, const std::string& installation)
    // (the folder's mark is written anew, or goes with its file or the folder)
    : folder_(watchFolder(queueFolder, IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                           IN_DELETE_SELF | IN_MOVE_SELF)),
      // the pid file written, replaced or removed
      installation_(watchFolder(installation, IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                                  IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF))
{
}

LoopWake::~LoopWake()
{
    closeIfOpen(folder_);
    closeIfOpen(installation_);
    closeIfOpen(master_);
}

void LoopWake::follow(std::uint32_t master)
{
    if (master == followed_)
        return;
    closeIfOpen(master_);
    // Set even when the open below fails, and kept after wait() closes the descriptor, so the same
    // id is not tried again.
    followed_ = master;
    // a process descriptor (closed on exec) reads as ready once its process has ended
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(master), 0);
    master_ = fd < 0 ? -1 : static_cast<int>(fd);
}

LoopWake::Woken LoopWake::wait(std::chrono::microseconds pause)
{
    pollfd watched[3];
    nfds_t count = 0;
    for (const int fd : {folder_, installation_, master_})
        if (fd != -1)
            watched[count++] = pollfd{fd, POLLIN, 0};
    if (count == 0) {
        std::this_thread::sleep_for(pause);
        return {};
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
    // ppoll rejects a nanosecond part of a full second or more, hence the split: 5'100'000
    // microseconds become 5 s and 100'000'000 ns.
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(pause - seconds).count())};
    Woken woken;
    // A timeout and an interrupting signal both end here with neither flag set, so a wait may be
    // shorter than its pause.
    if (::ppoll(watched, count, &limit, nullptr) <= 0)
        return woken;
    for (nfds_t i = 0; i < count; ++i) {
        if (watched[i].revents == 0)
            continue;
        if (watched[i].fd == folder_) {
            drain(folder_);
            woken.folder = true;
        } else if (watched[i].fd == installation_) {
            drain(installation_);
            woken.server = true;
        } else {
            // ended: it wakes nothing more
            closeIfOpen(master_);
            woken.server = true;
        }
    }
    return woken;
}
