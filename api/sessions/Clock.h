#pragma once

#include <cstdint>
#include <functional>

namespace orvex_signer
{

// Seconds since the epoch as the sessions see them. Tests replace the source to step through expiry
// without sleeping; an empty function restores the system clock.
std::int64_t sessionClockNow();
void setSessionClock(std::function<std::int64_t()> clock);

} // namespace orvex_signer
