#pragma once

// Asks the user for a container password, as ssh-askpass programs are asked: the prompt is the only
// argument, the answer is what the program writes before it exits with status 0. The program is the one
// the configuration names, else the CSP's own window (PasswordWindow.h), which gets only the display,
// authority, runtime-folder and locale variables.

#include "platform/csp/core/Secret.h"
#include "platform/csp/core/Settings.h"

namespace csp
{

// The answer, without its final line end. No display, or no window program to run:
// CspError(NTE_SILENT_CONTEXT), there is no way to ask. Cancelled, a refused or failing program of the
// user's, a program that outruns the time limit or answers more than the size cap:
// CspError(SCARD_W_CANCELLED_BY_USER). The CSP's own window gets asker, when not empty, as a second
// argument: the line naming who asks, shown above the prompt; a program of the user's gets the prompt
// alone, as its protocol has it.
Secret askPassword(const Settings& settings, const std::string& prompt, const std::string& asker = {});

// The prompt for a container's password (or a new container's new one), in the language of the
// user's locale, naming the container in UTF-8 whatever encoding its name was made in.
std::string passwordPrompt(const std::string& fullyQualifiedName, bool newContainer);

} // namespace csp
