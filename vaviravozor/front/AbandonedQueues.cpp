#include "vaviravozor/front/AbandonedQueues.h"

#include "base/fs/Descriptor.h"
#include "base/fs/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace ipc
{
namespace
{

constexpr int PROJECT_ID = 'A';

bool lockWithoutWaiting(int fd)
{
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) == -1 && errno == EINTR) {
    }
    return result == 0;
}

// The queue identifier its creator recorded in the file; -1 when there is none.
long identifierIn(int fd)
{
    char text[24];
    ssize_t got;
    while ((got = ::pread(fd, text, sizeof text, 0)) == -1 && errno == EINTR) {
    }
    long identifier = -1;
    if (got == 0) {
        struct stat file{};
        return ::fstat(fd, &file) == 0 && file.st_mtim.tv_nsec == 0 ? static_cast<long>(file.st_mtim.tv_sec) : -1;
    }
    if (got < 0)
        return -1;
    // an older build's file
    const auto parsed = std::from_chars(text, text + got, identifier);
    return parsed.ec == std::errc() && parsed.ptr == text + got && identifier >= 0 ? identifier : -1;
}

} // namespace

bool holdQueueFile(int fd, long identifier, const char** failed)
{
    // the identifier as the modification time, to the second (a queue identifier is never negative)
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(identifier), 0}};
    if (::futimens(fd, times) != 0) {
        *failed = "futimens";
        return false;
    }
    if (!lockWithoutWaiting(fd)) {
        *failed = "flock";
        return false;
    }
    return true;
}

bool reclaimAbandoned(const std::string& path)
{
    // Reclaims of one folder take turns: between the check that the file at path is the abandoned one
    // and its removal, no other reclaim may free the name for a new creator.
    const filesys::Descriptor folder(::open(filesys::containingFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() == -1 || !lockWithoutWaiting(folder.get()))
        return false;
    const filesys::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened{};
    if (file.get() == -1 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid())
        return false;
    // a live creator holds its lock: the name is in use
    if (!lockWithoutWaiting(file.get()))
        return false;
    // the name may have been freed and taken again since it was opened
    struct stat named{};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return false;
    // Only the queue made for this very file: its key is the file's, and it is this user's. A file
    // without an identifier names no queue to remove.
    const long identifier = identifierIn(file.get());
    const key_t key = ::ftok(path.c_str(), PROJECT_ID);
    msqid_ds state{};
    if (identifier != -1 && key != -1 && ::msgctl(static_cast<int>(identifier), IPC_STAT, &state) == 0 &&
        state.msg_perm.__key == key && state.msg_perm.cuid == ::geteuid())
        ::msgctl(static_cast<int>(identifier), IPC_RMID, nullptr);
    return ::unlink(path.c_str()) == 0;
}

} // namespace ipc
