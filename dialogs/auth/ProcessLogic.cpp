/*
 * Runs the two steps of a dialog and turns the exceptions they throw into calls of the window's
 * callbacks.
 */
#include "dialogs/auth/ProcessLogic.h"

#include "provider/errors/ProviderErrors.h"

#include <exception>

void processLogic(const std::function<void()>& check, const std::function<void()>& action,
                  const Callbacks& callbacks)
{
    if (check) {
        try {
            // A wrong-secret exception has no handler of its own here; only the action's clears
            // the field.
            check();
        } catch (const FunctionCanceled&) {
            callbacks.onCancel();
            callbacks.close();
            return;
        } catch (const std::exception& e) {
            callbacks.processError(e.what());
            return;
        }
    }
    if (action) {
        try {
            // The specific handlers stand before std::exception, which would otherwise take any
            // type derived from it.
            action();
        } catch (const InvalidPassword& e) {
            callbacks.clearField(currentField);
            callbacks.focusField(currentField);
            callbacks.processError(e.what());
            return;
        } catch (const FunctionCanceled&) {
            callbacks.onCancel();
            callbacks.close();
            return;
        } catch (const std::exception& e) {
            callbacks.processError(e.what());
            return;
        }
    }
    callbacks.close();
}
