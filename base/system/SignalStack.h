#pragma once

#include <cstddef>
#include <memory>
#include <utility>

// An alternate signal stack for the calling thread, for the object's life. A fault handler (the
// crash log) runs on it, so it still runs when the thread's own stack has overflowed. Signal stacks
// belong to one thread each: every thread the system starts makes its own first (withSignalStack).
class ThreadSignalStack
{
  public:
    static constexpr std::size_t SIZE = 0x20000;

    // Installs a fresh stack unless the thread has one already (then it is left as it is).
    ThreadSignalStack();
    // Takes the stack away again before its memory goes.
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  private:
    std::unique_ptr<char[]> memory_;
};

// The task as a thread's body that gives the thread its own signal stack first.
template <typename Task> auto withSignalStack(Task task)
{
    return [task = std::move(task)]() mutable {
        const ThreadSignalStack stack;
        return task();
    };
}
