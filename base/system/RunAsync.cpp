#include "base/system/RunAsync.h"

#include "base/system/SignalStack.h"

#include <exception>
#include <future>

void runAsync(const std::vector<std::function<void()>>& tasks, bool ignoreErrors)
{
    std::vector<std::future<void>> running;
    running.reserve(tasks.size());
    std::exception_ptr startError;
    try {
        for (const auto& task : tasks)
            running.push_back(std::async(std::launch::async, withSignalStack(task)));
    } catch (...) {
        // A task that could not even start is reported whatever ignoreErrors says, after the
        // tasks already started have ended.
        startError = std::current_exception();
    }
    std::exception_ptr firstError;
    for (auto& task : running) {
        try {
            task.get();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (startError)
        std::rethrow_exception(startError);
    if (firstError && !ignoreErrors)
        std::rethrow_exception(firstError);
}
