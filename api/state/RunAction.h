#pragma once

#include "dialogs/auth/DialogTypes.h"

#include <functional>

namespace cryptoprovider
{

// Runs the action on the calling thread while a confirmation prompt is shown on a thread of its own, and
// ends the prompt when the action has finished. Only the action's own exception reaches the caller: a
// prompt that fails (or cannot be started) changes nothing for the action.
void runAction(const std::function<void()>& action, ConfirmationType type);

} // namespace cryptoprovider
