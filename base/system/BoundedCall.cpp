#include "base/system/BoundedCall.h"

#include "base/system/SignalStack.h"

#include <dlfcn.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

struct Progress {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool givenUp = false;
};

// A thread left behind runs this library's code whenever its call returns: the library must not be
// unloaded before that, whoever closes it meanwhile.
void keepThisLibraryLoaded()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&keepThisLibraryLoaded), &info) == 0 || info.dli_fname == nullptr)
        return;
    if (void* pinned = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        ::dlclose(pinned);
}

} // namespace

bool callWithin(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> leftBehind)
{
    auto progress = std::make_shared<Progress>();
    std::thread worker(withSignalStack([progress, call = std::move(call), leftBehind = std::move(leftBehind)] {
        call();
        bool givenUp = false;
        {
            std::lock_guard lock(progress->mutex);
            progress->done = true;
            givenUp = progress->givenUp;
        }
        progress->ended.notify_all();
        if (givenUp)
            leftBehind();
    }));
    std::unique_lock lock(progress->mutex);
    if (progress->ended.wait_for(lock, limit, [&] { return progress->done; })) {
        lock.unlock();
        worker.join();
        return true;
    }
    progress->givenUp = true;
    lock.unlock();
    keepThisLibraryLoaded();
    worker.detach();
    return false;
}
