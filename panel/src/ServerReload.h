#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace control_panel
{

// A reload of the server is only asked for when its command returns: the master reads its configuration
// again, starts new workers and then tells the old ones to shut down, which first close their listening
// sockets. Until then an old worker, with the environment of the former configuration, may still take
// a request.

// A worker of the server, known by its id and its start time (so that an id taken again is no match).
struct ServerWorker {
    std::uint32_t pid = 0;
    long long start = -1;
};

// The master's workers that take requests now (not those already shutting down).
std::vector<ServerWorker> servingWorkers(std::uint32_t master);

// Waits until none of the workers takes requests any more (each has ended or is shutting down); true
// when so within the limit.
bool awaitWorkersRetired(const std::vector<ServerWorker>& workers, std::chrono::milliseconds limit);

} // namespace control_panel
