#pragma once

#include "base/errors/BasicException.h"
#include "base/errors/CommandErrors.h"

#include <utility>

namespace crypto_command
{

// Runs a dialog that a case opens itself. A window that cannot be built ends the command the way the
// frame's own PIN and password dialogs do: 300 with the failure's text. A cancel passes on unchanged.
template <class Dialog> decltype(auto) caseDialog(Dialog&& dialog)
{
    try {
        return std::forward<Dialog>(dialog)();
    } catch (const GuiInitError& error) {
        throw BasicException(300, error.what(), "");
    }
}

} // namespace crypto_command
