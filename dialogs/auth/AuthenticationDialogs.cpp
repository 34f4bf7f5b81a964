/*
 * Runs the PIN and password dialogs through two shared helpers: runLogin for one field,
 * changeOrSet for forms with a new value and its confirmation. Each helper fetches the cancel
 * text, builds a check from the field names and the policy, and passes the check and the caller's
 * action to the window code. The public functions differ only in the dialog type, names and codes
 * they supply. A separate function picks the picture for confirmation prompts.
 */
#include "dialogs/auth/AuthenticationDialogs.h"

#include "dialogs/auth/FieldChecks.h"
#include "dialogs/window/AuthenticationWindows.h"

#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"

#include <string>

namespace
{

const char PIN_CANCELED[] = "QS-007001";
const char PASSWORD_CANCELED[] = "QS-007002";

// The field-name codes of the change and set dialogs: current (empty for set), new, confirmation.
struct FormNames {
    const char* current;
    const char* newValue;
    const char* confirmation;
};

const FormNames PIN_FORM{"QS-003002", "QS-003015", "QS-003016"};
const FormNames PASSWORD_FORM{"QS-003005", "QS-003017", "QS-003018"};

std::string cancelText(const char* code)
{
    return orvex_signer::localization().message(code);
}

InputField field(const char* code, std::wstring_view value)
{
    // A null code gives an empty label instead of a text lookup.
    return InputField{code ? orvex_signer::localization().message(code) : std::string(), value};
}

void runLogin(DIALOG_TYPE type, const AuthenticationInfo& info, const login::Callable& action,
              const FieldNames& words, const char* cancelCode)
{
    // Looked up before the window opens, so the cancel text keeps the language current at the
    // call.
    const std::string canceled = cancelText(cancelCode);
    const login::Callable check = [words](std::wstring_view value) {
        // Login dialogs take no policy from the caller, so this fixed one is used. The names are
        // captured by copy, so the check does not depend on the caller's object.
        checkField(field(words.nominative.c_str(), value), STANDART_PASSWORD_POLICY, words);
    };
    login::dialog(type, info, check, action, canceled);
}

SecretWString changeOrSet(DIALOG_TYPE type, const AuthenticationInfo& info, const change::Callable& action,
                          const PasswordPolicy& policy, const FieldNames& words, const FormNames& names,
                          const char* cancelCode)
{
    const std::string canceled = cancelText(cancelCode);
    // Decides which form is checked. For the two set types the current value is ignored, and so is
    // the first name in the form, which lets set and change share one FormNames.
    const bool hasCurrent = type == changePin || type == changePassword;
    // The policy is copied into the check; its checkers are shared.
    const change::Callable check = [policy, words, names, hasCurrent](std::wstring_view current,
                                                                      std::wstring_view newValue,
                                                                      std::wstring_view confirmation) {
        if (hasCurrent)
            checkChangeForm({field(names.current, current), field(names.newValue, newValue),
                             field(names.confirmation, confirmation)},
                            words, policy);
        else
            checkSetForm({field(names.newValue, newValue), field(names.confirmation, confirmation)}, words,
                         policy);
    };
    return change::dialog(type, info, check, action, canceled);
}

} // namespace

bool isPasswordDialogType(DIALOG_TYPE type)
{
    return type == loginPassword || type == changePassword || type == setPassword;
}

void pinDialog(const AuthenticationInfo& info, const login::Callable& action)
{
    runLogin(loginPin, info, action, PIN_FIELD_NAMES, PIN_CANCELED);
}

void passwordDialog(const AuthenticationInfo& info, const login::Callable& action)
{
    runLogin(loginPassword, info, action, PASSWORD_FIELD_NAMES, PASSWORD_CANCELED);
}

void changePinDialog(const AuthenticationInfo& info, const change::Callable& action,
                     const PasswordPolicy& policy)
{
    // The accepted PIN returned by the helper is dropped here; only the password variants hand the
    // new value to their caller.
    changeOrSet(changePin, info, action, policy, PIN_FIELD_NAMES, PIN_FORM, PIN_CANCELED);
}

SecretWString changePasswordDialog(const AuthenticationInfo& info, const change::Callable& action,
                                   const PasswordPolicy& policy)
{
    return changeOrSet(changePassword, info, action, policy, PASSWORD_FIELD_NAMES, PASSWORD_FORM,
                       PASSWORD_CANCELED);
}

void setPinDialog(const AuthenticationInfo& info, const change::Callable& action,
                  const PasswordPolicy& policy)
{
    changeOrSet(setPin, info, action, policy, PIN_FIELD_NAMES, PIN_FORM, PIN_CANCELED);
}

SecretWString setPasswordDialog(const AuthenticationInfo& info, const change::Callable& action,
                                const PasswordPolicy& policy)
{
    return changeOrSet(setPassword, info, action, policy, PASSWORD_FIELD_NAMES, PASSWORD_FORM,
                       PASSWORD_CANCELED);
}

std::string backgroundImagePath(ConfirmationType type)
{
    // Russian is the fallback for languages other than English and Ukrainian.
    const char* word = "ru";
    switch (orvex_signer::language()) {
    case Language::EN:
        word = "en";
        break;
    case Language::UK:
        word = "uk";
        break;
    default:
        break;
    }
    // Types other than confirmDeletion get the access picture. For example, confirmDeletion in
    // English gives "/confirm_deletion_en.png".
    return std::string("/") + (type == confirmDeletion ? "confirm_deletion" : "confirm_access") + "_" + word +
           ".png";
}
