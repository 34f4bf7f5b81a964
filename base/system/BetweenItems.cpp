#include "base/system/BetweenItems.h"

#include <algorithm>
#include <chrono>
#include <mutex>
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

void inRuns(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto QUICK = std::chrono::milliseconds(20);
    constexpr auto SLOW = std::chrono::milliseconds(100);
    if (count == 0) {
        work(0, 0); // no items still go through the work once, with its checks
        return;
    }
    std::size_t run = 1;
    for (std::size_t begin = 0; begin < count;) {
        if (begin != 0)
            yield();
        const std::size_t end = begin + std::min(run, count - begin);
        const auto started = Clock::now();
        work(begin, end);
        const auto took = Clock::now() - started;
        if (took < QUICK)
            run *= 2;
        else if (took > SLOW && run > 1)
            run /= 2;
        begin = end;
    }
}

} // namespace between_items
