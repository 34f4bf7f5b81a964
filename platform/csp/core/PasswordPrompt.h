#pragma once

// Asks the user for a container password through the configured password program, as ssh-askpass
// programs are asked: the prompt is the only argument, the answer is what the program writes
// before it exits with status 0.

#include "platform/csp/core/Secret.h"
#include "platform/csp/core/Settings.h"

namespace csp
{

// The answer, without its final line end. No program, no display, a non-zero exit, a program that
// outruns the time limit or answers more than the size cap: CspError(SCARD_W_CANCELLED_BY_USER).
Secret askPassword(const Settings& settings, const std::string& prompt);

} // namespace csp
