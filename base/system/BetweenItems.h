#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

// A request of many items (signatures of thousands of documents, one after another) may keep the core
// library busy for a minute. Between two items, where it holds no lock and has nothing in progress on a
// card, it lets the request process serve other sites' requests meanwhile: the request process sets the
// call once it has loaded the library (QS_serveBetweenItems), and the library makes it between items.
// The call runs on the thread of the request; it returns at once when nothing else is due.
namespace between_items
{

using Call = void (*)(void* context);

// Sets the call made between items; none (nullptr) makes nothing.
void set(Call call, void* context);

// Made by a command between two of its items. The lock a LetGo names is let go of for the call and taken
// again after it.
void yield();

// While it lives, yield() on this thread lets go of the lock for its call: the commands served meanwhile run
// on this thread and take the lock themselves. Nested ones name the lock of the inner command until they end.
class LetGo
{
  public:
    explicit LetGo(std::unique_lock<std::mutex>& lock);
    ~LetGo();
    LetGo(const LetGo&) = delete;
    LetGo& operator=(const LetGo&) = delete;

  private:
    std::unique_lock<std::mutex>* outer_;
};

// Runs work(begin, end) over the items [0, count) in runs, in order, with yield() between two runs. A run
// is one item at first and doubles while runs take less than a few tens of milliseconds (halving when
// one takes much longer), so that a slow card's items are few to a run and a software key's many. No
// items make one run of none.
void inRuns(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work);

// Runs work(units) until it answers that it is done, each call doing at most that many units of some
// longer work, with yield() between two calls; the number of units is sized as inRuns sizes its runs.
void untilDone(const std::function<bool(std::size_t units)>& work);

// Runs work, one step that cannot be cut (a single call of an outside library), on a thread of its own
// and meanwhile makes yield() on this thread every few tens of milliseconds until the work ended; its
// exception is rethrown here. Only for work that touches nothing the commands served meanwhile use and
// that asks the user nothing: that thread has none of this thread's guards.
void aside(const std::function<void()>& work);

} // namespace between_items
