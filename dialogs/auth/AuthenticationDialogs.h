#pragma once

#include "dialogs/auth/DialogTypes.h"
#include "dialogs/policy/PasswordPolicy.h"

#include "provider/types/SecretText.h"

// The six PIN and password dialogs. Each shows one modal window on the calling thread, checks what the
// user typed, hands it to the action and keeps the window open for another try until the action
// succeeds or the user cancels; a cancel ends in FunctionCanceled with the text "QS-007001" (PIN) or
// "QS-007002" (password) in the language current at the call. No window can be built: GuiInitError.

void pinDialog(const AuthenticationInfo& info, const login::Callable& action);
void passwordDialog(const AuthenticationInfo& info, const login::Callable& action);
void changePinDialog(const AuthenticationInfo& info, const change::Callable& action,
                     const PasswordPolicy& policy);
// The new password the action accepted.
SecretWString changePasswordDialog(const AuthenticationInfo& info, const change::Callable& action,
                                   const PasswordPolicy& policy);
void setPinDialog(const AuthenticationInfo& info, const change::Callable& action,
                  const PasswordPolicy& policy);
SecretWString setPasswordDialog(const AuthenticationInfo& info, const change::Callable& action,
                                const PasswordPolicy& policy);

// The file name of a device-confirmation prompt's background picture ("/confirm_access_ru.png" and the
// like), in the system's interface language.
std::string backgroundImagePath(ConfirmationType type);
