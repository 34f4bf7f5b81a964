#include "base/system/RunAsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

TEST(RunAsyncTest, EmptyListReturnsAtOnce)
{
    EXPECT_NO_THROW(runAsync({}, false));
}

TEST(RunAsyncTest, TasksRunAtTheSameTime)
{
    // Two tasks that each wait for the other would never finish if run one after the other.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool bothArrived = true;
    auto meet = [&] {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        if (!changed.wait_for(lock, 5s, [&] { return arrived == 2; }))
            bothArrived = false;
    };
    runAsync({meet, meet}, false);
    EXPECT_TRUE(bothArrived);
}

TEST(RunAsyncTest, FirstFailureInListOrderAfterAllHaveEnded)
{
    std::atomic<bool> slowEnded{false};
    std::atomic<bool> fastEnded{false};
    const std::vector<std::function<void()>> tasks = {
        [&] {
            std::this_thread::sleep_for(200ms);
            slowEnded = true;
            throw std::runtime_error("first");
        },
        [&] {
            fastEnded = true;
            throw std::logic_error("second");
        },
        [] {},
    };
    try {
        runAsync(tasks, false);
        FAIL() << "no exception reached the caller";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_TRUE(slowEnded);
    EXPECT_TRUE(fastEnded);

    slowEnded = false;
    EXPECT_NO_THROW(runAsync(tasks, true));
    EXPECT_TRUE(slowEnded);
}
