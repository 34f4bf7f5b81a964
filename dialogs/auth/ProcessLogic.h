#pragma once

#include "dialogs/auth/DialogTypes.h"

#include <functional>

// What the OK button of a PIN or password dialog does: the check, then the action, then closing. A
// cancel from either closes the window as cancelled; any other failure is shown and the window stays
// open; a wrong current secret also empties and focuses the current field. An empty check or action is
// skipped.
void processLogic(const std::function<void()>& check, const std::function<void()>& action,
                  const Callbacks& callbacks);
