#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvex_signer
{

// A mutex that can be waited for until a deadline, built on a mutex and a condition variable (a timed
// mutex's waits with a deadline go through pthread_mutex_clocklock, which this toolchain's
// ThreadSanitizer does not follow). Usable with std::unique_lock, try_lock_until included.
class DeadlineMutex
{
  public:
    void lock()
    {
        std::unique_lock guard(state_);
        free_.wait(guard, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock()
    {
        const std::lock_guard guard(state_);
        if (held_)
            return false;
        held_ = true;
        return true;
    }

    template <class Clock, class Duration> bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::unique_lock guard(state_);
        if (!free_.wait_until(guard, deadline, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }

    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period>& limit)
    {
        return try_lock_until(std::chrono::steady_clock::now() + limit);
    }

    void unlock()
    {
        {
            const std::lock_guard guard(state_);
            held_ = false;
        }
        free_.notify_one();
    }

  private:
    std::mutex state_;
    std::condition_variable free_;
    bool held_ = false;
};

} // namespace orvex_signer
