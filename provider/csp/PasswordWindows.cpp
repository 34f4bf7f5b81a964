#include "provider/csp/PasswordWindows.h"

#include <atomic>

namespace capi
{
namespace
{

// Trivially destroyed: a context released while the library unloads finds it whole.
constinit std::atomic<PasswordWindowGate*> currentGate{nullptr};

} // namespace

PasswordWindows::PasswordWindows(PasswordWindowGate& gate) : previous_(currentGate.exchange(&gate)) {}

PasswordWindows::~PasswordWindows()
{
    currentGate.store(previous_);
}

void beforePasswordWindow()
{
    if (PasswordWindowGate* gate = currentGate.load())
        gate->beforeAsking();
}

void passwordWindowCancelled()
{
    if (PasswordWindowGate* gate = currentGate.load())
        gate->cancelled();
}

} // namespace capi
