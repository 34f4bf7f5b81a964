#include "devices/pcsc/SilentReaders.h"

#include <map>
#include <mutex>

namespace silent_readers
{
namespace
{

struct Calls {
    std::mutex mutex;
    // Given-up calls per reader; a call that returns before its giving up is counted goes below zero
    // for that moment.
    std::map<std::string, int> pending;
};

// Not destroyed at exit: a thread left behind may still return while the process ends.
Calls& calls()
{
    static Calls* made = new Calls;
    return *made;
}

void count(const std::string& reader, int change)
{
    Calls& all = calls();
    std::lock_guard lock(all.mutex);
    if ((all.pending[reader] += change) == 0)
        all.pending.erase(reader);
}

} // namespace

void callGivenUp(const std::string& reader)
{
    count(reader, 1);
}

void callReturned(const std::string& reader)
{
    count(reader, -1);
}

bool isSilent(const std::string& reader)
{
    Calls& all = calls();
    std::lock_guard lock(all.mutex);
    const auto found = all.pending.find(reader);
    return found != all.pending.end() && found->second > 0;
}

} // namespace silent_readers
