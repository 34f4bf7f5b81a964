#pragma once

#include "provider/errors/ProviderErrors.h"

#include <utility>

namespace capi
{

// The CSP shows a password window of its own when a call needs a container's key that no password
// unlocked yet. Such windows belong to the site whose command runs, like the service's own: a site
// whose windows are held back must get none, and a window the user cancels counts for its site.
class PasswordWindowGate
{
  public:
    virtual ~PasswordWindowGate() = default;
    // Before a call that may show the window: raises to refuse the call.
    virtual void beforeAsking() = 0;
    // The CSP answered that the password was not given (the user cancelled its window).
    virtual void cancelled() = 0;
};

// While an object lives, the calls that may make the CSP ask go through the gate; afterwards the gate
// before it applies again. Commands run one at a time.
class PasswordWindows
{
  public:
    explicit PasswordWindows(PasswordWindowGate& gate);
    ~PasswordWindows();
    PasswordWindows(const PasswordWindows&) = delete;
    PasswordWindows& operator=(const PasswordWindows&) = delete;

  private:
    PasswordWindowGate* previous_;
};

void beforePasswordWindow();
void passwordWindowCancelled();

// Runs a CSP call that may show the CSP's password window, through the current gate.
template <class Call> decltype(auto) mayAskPassword(Call&& call)
{
    beforePasswordWindow();
    try {
        return std::forward<Call>(call)();
    } catch (const FunctionCanceled&) {
        passwordWindowCancelled();
        throw;
    }
}

} // namespace capi
