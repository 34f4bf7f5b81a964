#include "base/system/CardActivity.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace
{

struct Marker {
    std::mutex mutex;
    int file = -1;  // open for the process's lifetime once shown
    int calls = 0;  // card calls in progress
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
}

bool shownIn(const std::string& folder)
{
    const int file = openMarker(folder, O_RDONLY);
    if (file == -1)
        return false;
    int result;
    while ((result = ::flock(file, LOCK_SH | LOCK_NB)) == -1 && errno == EINTR) {
    }
    const bool held = result == -1 && errno == EWOULDBLOCK;
    ::close(file); // releases the look's own lock as well
    return held;
}

} // namespace card_activity

CardActivity::CardActivity()
{
    Marker& shown = marker();
    std::lock_guard guard(shown.mutex);
    if (shown.calls++ == 0 && shown.file != -1)
        lock(shown.file, LOCK_EX);
}

CardActivity::~CardActivity()
{
    Marker& shown = marker();
    std::lock_guard guard(shown.mutex);
    if (--shown.calls == 0 && shown.file != -1)
        lock(shown.file, LOCK_UN);
}
