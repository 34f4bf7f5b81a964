#include "base/system/BetweenItems.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace between_items
{
namespace
{

std::mutex guard;
Call madeCall = nullptr;
void* madeContext = nullptr;
// the lock this thread lets go of for the call (LetGo)
thread_local std::unique_lock<std::mutex>* letGo = nullptr;

} // namespace

void set(Call call, void* context)
{
    const std::lock_guard lock(guard);
    madeCall = call;
    madeContext = context;
}

void yield()
{
    Call call = nullptr;
    void* context = nullptr;
    {
        const std::lock_guard lock(guard);
        call = madeCall;
        context = madeContext;
    }
    if (call == nullptr)
        return;
    if (letGo == nullptr || !letGo->owns_lock()) {
        call(context);
        return;
    }
    std::unique_lock<std::mutex>& lock = *letGo;
    lock.unlock();
    const struct TakenAgain {
        std::unique_lock<std::mutex>& lock;
        ~TakenAgain() { lock.lock(); }
    } takenAgain{lock};
    call(context);
}

LetGo::LetGo(std::unique_lock<std::mutex>& lock) : outer_(std::exchange(letGo, &lock)) {}

LetGo::~LetGo()
{
    letGo = outer_;
}

namespace
{

// How many units the next run does: one at first, doubled while runs are quick, halved when one is slow.
class RunSize
{
  public:
    std::size_t units() const { return units_; }
    void took(std::chrono::steady_clock::duration time)
    {
        constexpr auto QUICK = std::chrono::milliseconds(20);
        constexpr auto SLOW = std::chrono::milliseconds(100);
        if (time < QUICK)
            units_ *= 2;
        else if (time > SLOW && units_ > 1)
            units_ /= 2;
    }

  private:
    std::size_t units_ = 1;
};

} // namespace

void inRuns(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work)
{
    if (count == 0) {
        work(0, 0); // no items still go through the work once, with its checks
        return;
    }
    std::size_t begin = 0;
    untilDone([&](std::size_t units) {
        const std::size_t end = begin + std::min(units, count - begin);
        work(begin, end);
        begin = end;
        return begin == count;
    });
}

void untilDone(const std::function<bool(std::size_t units)>& work)
{
    using Clock = std::chrono::steady_clock;
    RunSize size;
    for (bool first = true;; first = false) {
        if (!first)
            yield();
        const auto started = Clock::now();
        const bool done = work(size.units());
        if (done)
            return;
        size.took(Clock::now() - started);
    }
}

void aside(const std::function<void()>& work)
{
    std::packaged_task<void()> task(work);
    std::future<void> ended = task.get_future();
    std::thread worker(std::move(task));
    // joined whatever happens here: the work never outlives this call
    const struct Joined {
        std::thread& worker;
        ~Joined() { worker.join(); }
    } joined{worker};
    while (ended.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        yield();
    ended.get();
}

} // namespace between_items
