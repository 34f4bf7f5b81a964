#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace control_panel
{

// The installation's server processes of this user (whose executable is exactly executable, or that
// file replaced under it) that are neither the running master nor its children: workers whose
// master was killed, still serving on the old port. master is the running master's id, 0 when none
// runs (then every such process is orphaned).
std::vector<std::uint32_t> orphanedWorkers(const std::string& executable, std::uint32_t master);

// Kills the orphaned workers and waits (up to ten seconds) until they have ended, their sockets closed;
// true when they have.
bool stopOrphanedWorkers(const std::string& executable, std::uint32_t master);

} // namespace control_panel
