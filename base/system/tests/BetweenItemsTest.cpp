// What the request process may serve between the parts of a long command: the calls made between runs
// of items, between steps of a longer work and while one step that cannot be cut runs aside.
#include "base/system/BetweenItems.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

struct Calls
{
    std::atomic<int> made{0};
    static void count(void* context) { ++static_cast<Calls*>(context)->made; }
};

// The call between items, set for the test's time.
class BetweenItems : public ::testing::Test
{
  protected:
    void SetUp() override { between_items::set(&Calls::count, &calls); }
    void TearDown() override { between_items::set(nullptr, nullptr); }
    Calls calls;
};

TEST_F(BetweenItems, RunsCoverEveryItemOnceInOrderWithACallBetweenTwo)
{
    std::vector<std::size_t> seen;
    int runs = 0;
    between_items::inRuns(1000, [&](std::size_t begin, std::size_t end) {
        ++runs;
        EXPECT_EQ(begin, seen.size());
        for (std::size_t i = begin; i < end; ++i)
            seen.push_back(i);
    });
    ASSERT_EQ(seen.size(), 1000u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], i);
    // quick runs double: 1, 2, 4 ... 512 and the rest (a run held up on a loaded machine does not grow)
    EXPECT_GE(runs, 10);
    EXPECT_LE(runs, 40);
    EXPECT_EQ(calls.made, runs - 1);
}

TEST_F(BetweenItems, AWorkInStepsIsAskedUntilItIsDone)
{
    std::size_t left = 100;
    int steps = 0;
    between_items::untilDone([&](std::size_t units) {
        ++steps;
        left -= std::min(units, left);
        return left == 0;
    });
    EXPECT_EQ(left, 0u);
    EXPECT_GE(steps, 7); // 1 + 2 + 4 + 8 + 16 + 32 + 37
    EXPECT_LE(steps, 40);
    EXPECT_EQ(calls.made, steps - 1);
}

TEST_F(BetweenItems, OthersAreServedWhileAStepRunsAside)
{
    using namespace std::chrono_literals;
    std::atomic<bool> running{false};
    std::thread::id workedOn;
    between_items::aside([&] {
        workedOn = std::this_thread::get_id();
        running = true;
        // runs until calls were made meanwhile (every 20 ms or so), for 10 s at most
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (calls.made < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        running = false;
    });
    EXPECT_FALSE(running);
    EXPECT_NE(workedOn, std::this_thread::get_id());
    EXPECT_GE(calls.made, 3);
    EXPECT_THROW(between_items::aside([] { throw std::runtime_error("refused"); }), std::runtime_error);
    // a quick step makes no call, or one
    const int before = calls.made;
    between_items::aside([] {});
    EXPECT_LE(calls.made - before, 1);
}

} // namespace
