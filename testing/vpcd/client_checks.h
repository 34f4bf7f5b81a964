#pragma once

// What the test clients run under run-with-vpcd.sh share: named checks that count what failed, and
// waits of at most ten seconds, in steps of 100 ms, while pcscd and the card simulator catch up.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace vpcd_client
{

inline int& failureCount()
{
    static int count = 0;
    return count;
}

// Prints "ok: what" or "FAILED: what"; a failure is counted for finish.
inline void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++failureCount();
}

// Prints how many checks failed; the client's exit status, 0 when none did.
inline int finish()
{
    std::printf("%d failed\n", failureCount());
    return failureCount() == 0 ? 0 : 1;
}

inline constexpr int WAIT_STEPS = 100;
inline constexpr std::chrono::milliseconds WAIT_STEP{100};

// Asks until the condition holds; false when it still does not after ten seconds.
template <typename Condition> bool waitUntil(Condition condition)
{
    for (int step = 0; step < WAIT_STEPS; ++step) {
        if (condition())
            return true;
        std::this_thread::sleep_for(WAIT_STEP);
    }
    return false;
}

// Repeats the action while it throws Retry (the state it needs is not there yet); true once it
// returned, false after ten seconds. Any other exception ends the wait and propagates.
template <typename Retry = std::exception, typename Action> bool retryWhileThrowing(Action action)
{
    return waitUntil([&action] {
        try {
            action();
            return true;
        } catch (const Retry&) {
            return false;
        }
    });
}

} // namespace vpcd_client
