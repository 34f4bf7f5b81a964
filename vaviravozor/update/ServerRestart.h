#pragma once

namespace update
{

struct Layout;

// Restarts the local server on its (new) executable: ends an old generation that an earlier update
// left beside the master, removes the request queues, ends the installation's request process, sends
// SIGUSR2 to the server's master and waits until the new master has written "nginx.pid" and one of its
// workers accepts connections; only then is the old master told to quit (SIGQUIT), so that the old
// generation serves until the new one does. A new generation that ends or does not serve in time is
// ended (its master stopped, its workers killed) and the old master keeps its pid file and the port.
// BasicException 207 ("QS-010005") when the pid file names no master of this installation, the old
// generation does not end, the master cannot be signalled, or the new generation does not serve.
void updateHostExecutables(const Layout& layout);

// True when the process in "nginx.pid" is a running master of this installation's server.
bool isServerRunning(const Layout& layout);

// Starts the local server through the installation's start script; false when it failed.
bool startServer(const Layout& layout);

} // namespace update
