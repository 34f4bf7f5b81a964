#pragma once

#include <cstdint>

namespace control_panel
{

// The server's master as the panel last found it, followed through a process descriptor: while that
// process runs and the pid file still names it, a look at the server reads the pid file alone, and its
// age comes from its start time taken once.
//
// pid: the id the pid file names now. Answers true when it is the followed master and it still runs;
// false when the caller is to check the process itself (and then follow it with follow()).
bool stillFollowed(std::uint32_t pid);
// Follows the process of that id, which the caller has just found to be the server's master; gives up
// the one followed before. pid 0 follows none.
void follow(std::uint32_t pid);
// Seconds the followed master of that id has been running; -1 when it is not the one followed.
std::int64_t followedAge(std::uint32_t pid);

} // namespace control_panel
