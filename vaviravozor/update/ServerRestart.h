#pragma once

#include <cstdint>

namespace update
{

struct Layout;

// Restarts the local server on its (new) executable: removes the request queues, ends the request
// process, sends SIGUSR2 to the server's master, waits until the new master has written
// "nginx.pid", and tells the old master to quit (SIGQUIT) so that no worker of the old executable
// keeps serving. BasicException 207 ("QS-010005") when the master cannot be signalled or no new
// master appears in time.
void updateHostExecutables(const Layout& layout);

// True when the process in "nginx.pid" is this user's running local server.
bool isServerRunning(const Layout& layout);

// Starts the local server through the installation's start script; false when it failed.
bool startServer(const Layout& layout);

// True when the process runs, belongs to this user and is the local server's executable.
bool isOwnServerProcess(std::uint32_t pid);

} // namespace update
