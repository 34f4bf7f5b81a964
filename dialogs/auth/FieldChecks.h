#pragma once

#include "dialogs/auth/DialogTypes.h"
#include "dialogs/policy/PasswordPolicy.h"

// The checks of what the user typed. Each returns when the input is acceptable and otherwise throws
// std::invalid_argument whose text (signer catalogue, current language) is the message to show.

// Empty value, length out of the policy's range, then the first requirement not met.
void checkField(const InputField& field, const PasswordPolicy& policy, const FieldNames& words);
// Both fields under the policy, then whether they are equal.
void checkSetForm(const SetForm& form, const FieldNames& words, const PasswordPolicy& policy);
// The current value under the standard policy, the set form, then new different from current.
void checkChangeForm(const ChangeForm& form, const FieldNames& words, const PasswordPolicy& policy);
