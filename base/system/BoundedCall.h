#pragma once

#include <chrono>
#include <functional>

// Waits at most `limit` for a call that may never return (a device that stopped answering, behind an
// interface that offers no way to interrupt a call in progress). The call runs on a thread of its own.
// True: it ended in time and its thread is gone. False: the wait was given up and the call goes on
// alone; its thread runs `leftBehind` once the call has ended at last, to release what only it may
// release, and the library holding this code stays loaded from then on. Both must own everything they
// touch (the caller has moved on) and must not throw. Throws std::system_error when no thread can start.
bool callWithin(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> leftBehind);
