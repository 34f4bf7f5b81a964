#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace update
{

struct Layout;

// The server processes of one installation, told apart from every other process by their whole
// identity rather than a name: a process of this user, running, whose executable is the
// installation's server executable (or the file an update replaced under it).
bool isInstallationServer(const Layout& layout, std::uint32_t pid);

// A master of the installation's server: an installation server process that is no worker.
bool isInstallationMaster(const Layout& layout, std::uint32_t pid);

// The master of the earlier generation that an executable upgrade leaves beside the master in
// "nginx.pid" until it is told to quit: the process "nginx.pid.oldbin" names, when it is a master of
// this installation and the parent of the master in "nginx.pid" (which it started). 0 when there is
// none; the pid files are read as regular files only.
std::uint32_t oldGenerationMaster(const Layout& layout);

// What a worker's start does once its master runs: an old generation beside the master (left by an
// update whose worker ended between starting the new executable and telling the old master to quit)
// is told to quit; a "nginx.pid.oldbin" that names no server process of this installation is removed.
// Returns what was told, for the server's log (empty when nothing was); never throws.
std::string endOldGeneration(const Layout& layout);

// The same before an update signals the master: the old generation is told to quit and waited for
// (the master's new executable ignores the upgrade signal while its parent, the old master, runs).
// False when it still runs after the limit, or when this process belongs to it (a worker of the old
// master waiting for its own master's end would wait for itself).
bool awaitOldGenerationEnd(const Layout& layout);

// True once a worker of that master accepts connections: its event set watches a listening socket.
// Until then the generation the master heads serves no request.
bool servesConnections(const Layout& layout, std::uint32_t master);

// The installation's masters whose parent is that master: the new executable it started on an upgrade.
std::set<std::uint32_t> mastersStartedBy(const Layout& layout, std::uint32_t master);

// Tells the installation's workers whose master is gone (no living master of the installation is
// their parent) to quit as at a graceful stop: they would hold the port while no master looks after
// them. Each stops listening at once and ends once it has answered what it carries out; a stopped one
// is killed. Never throws.
void endOrphanedWorkers(const Layout& layout);

} // namespace update
