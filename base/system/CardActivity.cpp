#include "base/system/CardActivity.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

namespace
{

struct Marker {
    std::mutex mutex;
    int file = -1;  // open for the process's lifetime once shown
    int calls = 0;  // card calls in progress
    std::uint64_t timeOuts = 0; // card calls that lasted their time limit
};

// Not destroyed at exit: a card call left behind on a thread of its own may still end while the
// process ends.
Marker& marker()
{
    static Marker* made = new Marker;
    return *made;
}

int openMarker(const std::string& folder, int flags)
{
    const std::string path = folder + "/" + card_activity::MARKER_NAME;
    int file;
    while ((file = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600)) == -1 && errno == EINTR) {
    }
    return file;
}

void lock(int file, int operation)
{
    while (::flock(file, operation) == -1 && errno == EINTR) {
    }
}

// The count goes into the marker file, where the process's request loop (another copy of this code, in
// the program rather than the core library) reads it.
void writeTimeOuts(const Marker& shown)
{
    if (shown.file == -1)
        return;
    const std::uint64_t count = shown.timeOuts;
    while (::pwrite(shown.file, &count, sizeof count, 0) == -1 && errno == EINTR) {
    }
}

// Whether another open file holds the lock of the file opened (closed here; -1: none).
bool heldByAnother(int file)
{
    if (file == -1)
        return false;
    int result;
    while ((result = ::flock(file, LOCK_SH | LOCK_NB)) == -1 && errno == EINTR) {
    }
    const bool held = result == -1 && errno == EWOULDBLOCK;
    ::close(file); // releases the look's own lock as well
    return held;
}

std::uint64_t timeOutsOf(int file)
{
    if (file == -1)
        return 0;
    std::uint64_t count = 0;
    ssize_t got;
    while ((got = ::pread(file, &count, sizeof count, 0)) == -1 && errno == EINTR) {
    }
    return got == sizeof count ? count : 0;
}

} // namespace

namespace card_activity
{

void showIn(const std::string& folder)
{
    Marker& shown = marker();
    std::lock_guard guard(shown.mutex);
    if (shown.file != -1)
        return;
    shown.file = openMarker(folder, O_RDWR | O_CREAT);
    if (shown.file != -1 && shown.calls > 0)
        lock(shown.file, LOCK_EX);
    writeTimeOuts(shown);
}

bool shownIn(const std::string& folder)
{
    return heldByAnother(openMarker(folder, O_RDONLY));
}

std::uint64_t timeOutsIn(const std::string& folder)
{
    const int file = openMarker(folder, O_RDONLY);
    const std::uint64_t count = timeOutsOf(file);
    if (file != -1)
        ::close(file);
    return count;
}

Watch::Watch(const std::string& folder) : file_(openMarker(folder, O_RDONLY | O_CREAT)) {}

Watch::~Watch()
{
    if (file_ != -1)
        ::close(file_);
}

bool Watch::shown() const
{
    if (file_ == -1)
        return false;
    // a look of its own at this very file: a lock taken through the watch's descriptor would be one
    // with the watch's, never refused
    const std::string self = "/proc/self/fd/" + std::to_string(file_);
    int file;
    while ((file = ::open(self.c_str(), O_RDONLY | O_CLOEXEC)) == -1 && errno == EINTR) {
    }
    return heldByAnother(file);
}

std::uint64_t Watch::timeOuts() const
{
    return timeOutsOf(file_);
}

} // namespace card_activity

CardActivity::CardActivity(std::chrono::milliseconds limit)
    : started_(std::chrono::steady_clock::now()), limit_(limit)
{
    Marker& shown = marker();
    std::lock_guard guard(shown.mutex);
    if (shown.calls++ == 0 && shown.file != -1)
        lock(shown.file, LOCK_EX);
}

CardActivity::~CardActivity()
{
    const bool timedOut = std::chrono::steady_clock::now() - started_ >= limit_;
    Marker& shown = marker();
    std::lock_guard guard(shown.mutex);
    if (timedOut) {
        ++shown.timeOuts;
        writeTimeOuts(shown);
    }
    if (--shown.calls == 0 && shown.file != -1)
        lock(shown.file, LOCK_UN);
}
