/*
 * Connects the login and change windows to the checks their callers supply. Each dialog function
 * stores its two callables, shows the window and, once it has closed, turns a cancel into
 * FunctionCanceled. In between, each OK click reads the fields and hands both callables, bound to
 * those values, to processLogic.
 */
#include "dialogs/window/AuthenticationWindows.h"

#include "dialogs/auth/CreateCallback.h"
#include "dialogs/auth/ProcessLogic.h"
#include "dialogs/toolkit/WipeSecret.h"
#include "dialogs/window/DialogWindow.h"

#include "provider/errors/ProviderErrors.h"

namespace login
{
namespace
{

Callable m_checkDialogLogin;
Callable m_checkProviderLogin;

void clickedOkButton()
{
    // Kept in a local so that the views given to the callbacks point at live text throughout
    // processLogic.
    const SecretWString value = getFieldValue(currentField);
    processLogic(createCallback(m_checkDialogLogin, value.view()),
                 createCallback(m_checkProviderLogin, value.view()), createCallbacks());
}

} // namespace

void dialog(DIALOG_TYPE type, const AuthenticationInfo& info, const Callable& check, const Callable& action,
            std::string_view cancelText)
{
    // Set before the window is shown, because the OK handler reads them while it is up.
    m_checkDialogLogin = check;
    m_checkProviderLogin = action;
    showDialog(type, info, {clickedCancelButton, clickedOkButton, clickedShowPassword});
    if (dialogWindowState().isCanceled)
        throw FunctionCanceled(cancelText);
}

} // namespace login

namespace change
{
namespace
{

Callable m_checkDialogChange;
Callable m_checkProviderChange;
// The new value of the last OK click.
SecretWString m_authenticator;

void clickedOkButton()
{
    const SecretWString current = getFieldValue(currentField);
    SecretWString newValue = getFieldValue(newField);
    const SecretWString confirmation = getFieldValue(confirmField);
    processLogic(createCallback(m_checkDialogChange, current.view(), newValue.view(), confirmation.view()),
                 createCallback(m_checkProviderChange, current.view(), newValue.view(), confirmation.view()),
                 createCallbacks());
    // Moved only after processLogic is done with the views into it; a later OK click replaces the
    // value.
    toolkit::replaceSecret(m_authenticator, std::move(newValue));
}

} // namespace

SecretWString dialog(DIALOG_TYPE type, const AuthenticationInfo& info, const Callable& check,
                     const Callable& action, std::string_view cancelText)
{
    m_checkDialogChange = check;
    m_checkProviderChange = action;
    // Wipes the module-wide copy on every way out, including an exception from showDialog.
    struct Forget {
        ~Forget() { toolkit::wipe(m_authenticator); }
    } forget;
    showDialog(type, info, {clickedCancelButton, clickedOkButton, clickedShowPassword});
    // Taken before the cancel check, so on a cancel the value of an earlier OK click goes away
    // with this local.
    SecretWString result = std::move(m_authenticator);
    if (dialogWindowState().isCanceled)
        throw FunctionCanceled(cancelText);
    return result;
}

} // namespace change

namespace prompt
{

void dialog(ConfirmationType, const std::atomic<bool>*)
{
    throw FunctionNotImplemented();
}

} // namespace prompt
