#pragma once

#include <string>

namespace update
{

struct Layout;

// Runs the control panel with the arguments and waits for it (BasicException 207 when it exits
// non-zero), or, with empty arguments, starts it detached (207 "QS-010007" when it cannot be).
void executeControlPanel(const Layout& layout, const std::string& arguments);

} // namespace update

// Ending the control panel of the current user; each throws BasicException 207 when it does not end.
// A control panel is a process of this user that runs the layout's panel executable (known by the
// file, see process::runsExecutable): another program of the same name is never waited for or signalled.
namespace panel
{

// Waits up to 20 s until no control panel of this user runs ("QS-010001" on time-out).
void wait(const update::Layout& layout);
// Kills every control panel of this user, then waits.
void kill(const update::Layout& layout);
// Asks the panels to quit ("--quit"), then waits; kills them when that fails.
void quit(const update::Layout& layout);

} // namespace panel
