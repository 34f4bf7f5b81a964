#pragma once

#include <string>

namespace filesys
{

// The name of a fresh temporary file beside path, to be renamed over it once written: path + ".tmp-"
// + the writer's process id + "-" + the process's start time (clock ticks since boot) + "-" + a
// counter. The start time tells the writer apart from a later process given the same id.
std::string temporaryNameFor(const std::string& path);

// Removes the temporary files beside path (named as temporaryNameFor names them, or path + ".tmp-" +
// id + "-" + counter as older versions did) whose writer is gone: what a killed write left behind.
// A file of a process that still runs, or that may run, is left alone.
void removeLeftoverTemporaries(const std::string& path);

// The same for the temporary files beside name inside an open folder.
void removeLeftoverTemporariesAt(int folder, const std::string& name);

// Flushes an open folder to disk; false when the flush failed (a file system that cannot flush a folder
// counts as flushed).
bool flushFolder(int folder);

// Flushes the folder holding path to disk, so that a rename or link just made in it survives a power
// cut. False when the flush failed; a folder this process may not open, or whose file system cannot
// flush a folder, counts as flushed: nothing more can be done there.
bool flushFolderOf(const std::string& path);

} // namespace filesys
