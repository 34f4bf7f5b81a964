#pragma once

#include "dialogs/auth/DialogTypes.h"

#include "provider/types/SecretText.h"

#include <atomic>
#include <functional>
#include <string_view>

// The windows of the PIN and password dialogs. One dialog at a time: the window and its handlers live
// in module-wide state while it is shown.

namespace login
{
// Shows a login window; FunctionCanceled with the cancel text when the user cancelled.
void dialog(DIALOG_TYPE type, const AuthenticationInfo& info, const Callable& check, const Callable& action,
            std::string_view cancelText);
} // namespace login

namespace change
{
// Shows a change or set window; the value of the new-value field at the last OK, or FunctionCanceled
// with the cancel text when the user cancelled.
SecretWString dialog(DIALOG_TYPE type, const AuthenticationInfo& info, const Callable& check,
                     const Callable& action, std::string_view cancelText);
} // namespace change

namespace prompt
{
// The device-confirmation prompt, shown beside a device operation until *done is set: not available on
// this platform (FunctionNotImplemented).
void dialog(ConfirmationType type, const std::atomic<bool>* done);
} // namespace prompt
