#pragma once

namespace update
{

struct Layout;

// Restarts the local server on its (new) executable: ends an old generation that an earlier update
// left beside the master, removes the request queues, ends the installation's request process, sends
// SIGUSR2 to the server's master, waits until the new master has written "nginx.pid", and tells the
// old master to quit (SIGQUIT) so that no worker of the old executable keeps serving. BasicException
// 207 ("QS-010005") when the pid file names no master of this installation, the old generation does
// not end, the master cannot be signalled or no new master appears in time.
void updateHostExecutables(const Layout& layout);

// True when the process in "nginx.pid" is a running master of this installation's server.
bool isServerRunning(const Layout& layout);

// Starts the local server through the installation's start script; false when it failed.
bool startServer(const Layout& layout);

} // namespace update
