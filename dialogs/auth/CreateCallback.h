#pragma once

#include "dialogs/auth/DialogTypes.h"

#include <functional>
#include <string_view>

// Binds typed values to a check or an action: the result holds wiped copies of the values and calls the
// callable with them; it is empty when the callable is.
namespace login
{
std::function<void()> createCallback(const Callable& callable, std::wstring_view value);
}

namespace change
{
std::function<void()> createCallback(const Callable& callable, std::wstring_view current,
                                     std::wstring_view newValue, std::wstring_view confirmation);
}
