/*
 * Turns a callable and the typed values into a function without arguments, so that one runner can
 * start a check or an action whatever number of values it takes.
 */
#include "dialogs/auth/CreateCallback.h"

#include "provider/types/SecretText.h"

#include <memory>

namespace login
{

std::function<void()> createCallback(const Callable& callable, std::wstring_view value)
{
    // A lambda around an empty callable would make a non-empty function, which processLogic would
    // run instead of skipping.
    if (!callable)
        return {};
    auto held = std::make_shared<const SecretWString>(value);
    return [callable, held] { callable(held->view()); };
}

} // namespace login

namespace change
{

std::function<void()> createCallback(const Callable& callable, std::wstring_view current,
                                     std::wstring_view newValue, std::wstring_view confirmation)
{
    if (!callable)
        return {};
    struct Values {
        SecretWString current, newValue, confirmation;
    };
    auto held = std::make_shared<const Values>(
        Values{SecretWString(current), SecretWString(newValue), SecretWString(confirmation)});
    // Copies of the returned function share one set of held values.
    return [callable, held] {
        callable(held->current.view(), held->newValue.view(), held->confirmation.view());
    };
}

} // namespace change
