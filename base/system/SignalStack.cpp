#include "base/system/SignalStack.h"

#include <csignal>

ThreadSignalStack::ThreadSignalStack()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return;
    memory_ = std::make_unique<char[]>(SIZE);
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = SIZE;
    if (::sigaltstack(&stack, nullptr) != 0)
        memory_.reset();
}

ThreadSignalStack::~ThreadSignalStack()
{
    if (!memory_)
        return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
}
