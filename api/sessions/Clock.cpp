#include "api/sessions/Clock.h"

#include <ctime>
#include <mutex>

namespace orvex_signer
{
namespace
{

std::mutex& clockGuard()
{
    static std::mutex guard;
    return guard;
}

std::function<std::int64_t()>& clockSource()
{
    static std::function<std::int64_t()> source;
    return source;
}

} // namespace

std::int64_t sessionClockNow()
{
    std::lock_guard lock(clockGuard());
    return clockSource() ? clockSource()() : static_cast<std::int64_t>(std::time(nullptr));
}

void setSessionClock(std::function<std::int64_t()> clock)
{
    std::lock_guard lock(clockGuard());
    clockSource() = std::move(clock);
}

} // namespace orvex_signer
