#pragma once

#include <cstdint>
#include <string>

namespace control_panel
{

// Seconds the process has been running, from its start time in /proc/PID/stat against the system's
// uptime; 0 when it does not run (a zombie does not) or the times cannot be read.
std::int64_t operatingTime(std::uint32_t pid);

// The start time (clock ticks after boot) of a /proc/PID/stat text; -1 when it does not parse. The
// command name may hold blanks and parentheses, so the fields are counted after its last ")".
long long startTicks(const std::string& stat);

// The start time of the process with that id (its identity beside the id, which the system gives out
// again); -1 when it cannot be read.
long long processStartTicks(std::uint32_t pid);

} // namespace control_panel
