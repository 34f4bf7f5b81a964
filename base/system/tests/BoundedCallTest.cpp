#include "base/system/BoundedCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace
{

// A call that returns only when the test lets it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

} // namespace

TEST(BoundedCallTest, CallEndingInTimeIsWaitedForAndNotLeftBehind)
{
    int result = 0;
    bool leftBehindRan = false;
    EXPECT_TRUE(callWithin(10s, [&] { result = 42; }, [&] { leftBehindRan = true; }));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(leftBehindRan);
}

TEST(BoundedCallTest, CallThatNeverEndsIsGivenUpAndCleansUpWhenItEndsAtLast)
{
    auto gate = std::make_shared<Gate>();
    auto cleaned = std::make_shared<std::promise<bool>>();
    auto ended = std::make_shared<bool>(false);
    const auto start = std::chrono::steady_clock::now();
    const bool inTime = callWithin(
        200ms,
        [gate, ended] {
            gate->wait();
            *ended = true;
        },
        [cleaned, ended] { cleaned->set_value(*ended); });
    EXPECT_FALSE(inTime);
    // Given up after the limit, without waiting for the call (which still waits for the gate).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    auto cleanedUp = cleaned->get_future();
    EXPECT_EQ(cleanedUp.wait_for(300ms), std::future_status::timeout) << "cleaned up before the call ended";
    gate->release();
    ASSERT_EQ(cleanedUp.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(cleanedUp.get()) << "the clean-up runs after the call, on its thread";
}
