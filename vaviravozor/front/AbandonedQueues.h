#pragma once

#include <string>

// A queue's creator (a server worker's request) can die with its exchange in flight: a killed or
// crashed worker leaves its queue and the queue's file behind, and the file holds the queue's name
// until someone removes it. The creator therefore holds a lock on the file for as long as it lives
// (the kernel drops it with the process, whatever its end, and never hands it to a later process
// that reuses the id) and records the queue's identifier in it: as the file's modification time, which
// takes no room on a full disk (an older build wrote it as the file's text). A name whose file nobody
// holds a lock on is abandoned, and its file and queue may be reclaimed.
namespace ipc
{

// Makes the freshly created, still private file of a new queue its creator's: records the queue's
// identifier in it and takes the lock that shows the creator alive. False with errno when that fails;
// *failed names the call.
bool holdQueueFile(int fd, long identifier, const char** failed);

// Removes the queue and file named by path when the creator is gone: the file is this user's, its lock
// is free, and the queue it names is the one made for this very file. One reclaim at a time per folder,
// so that a name freed by one is never removed by another once a new creator took it. True when the
// name was freed; false when it is held, not there or not this user's. Never throws.
bool reclaimAbandoned(const std::string& path);

} // namespace ipc
