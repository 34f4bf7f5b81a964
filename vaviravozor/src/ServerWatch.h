#pragma once

#include <chrono>
#include <string>

// Ends the request process once the local web server it was started for has stopped, whatever the
// process is doing then: a request that hangs (in a helper program, a device, a library) must not keep
// a stopped server's request process alive, for the next server to find it and wait on it for good.
// A thread waits for the end of the server's master named by the pid file (an event: nothing polls).
// Then the request loop is given `grace` to end by itself; after it the process removes the queue files
// of the folder (only when no server runs again and the folder is still its own) and ends at once.
// Nothing is watched when no server runs now: the request loop then ends by itself.
void endWithServer(const std::string& queueFolder, std::chrono::milliseconds grace);
