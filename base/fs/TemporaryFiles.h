#pragma once

#include <string>
#include <string_view>

namespace filesys
{

// The name of a fresh temporary file beside path, to be renamed over it once written: path + ".tmp-"
// + the writer's process id + "-" + the process's start time (clock ticks since boot) + "-" + a
// counter. The start time tells the writer apart from a later process given the same id. When that
// would be longer than a file name may be, the file's name is cut so that the whole fits exactly.
std::string temporaryNameFor(const std::string& path);

// Whether a file name (no folder) has the exact form temporaryNameFor gives: a name, ".tmp-", then
// three numbers joined by dashes. Names that merely hold ".tmp-" ("a.tmp-2024", "a.tmp-1-2-3.txt")
// are no temporary names.
bool isTemporaryName(std::string_view name);

// Removes the temporary files beside path (named as temporaryNameFor names them, or path + ".tmp-" +
// id + "-" + counter as older versions did) whose writer is gone: what a killed write left behind.
// A file of a process that still runs, or that may run, is left alone.
void removeLeftoverTemporaries(const std::string& path);

// The same for the temporary files beside name inside an open folder.
void removeLeftoverTemporariesAt(int folder, const std::string& name);

// The same for the temporary files beside every name of an open folder (the exact form of
// isTemporaryName only): one pass over the folder.
void removeLeftoverTemporariesIn(int folder);

// Flushes an open folder to disk; false when the flush failed (a file system that cannot flush a folder
// counts as flushed).
bool flushFolder(int folder);

// Flushes the folder holding path to disk, so that a rename or link just made in it survives a power
// cut. False when the flush failed; a folder this process may not open, or whose file system cannot
// flush a folder, counts as flushed: nothing more can be done there.
bool flushFolderOf(const std::string& path);

} // namespace filesys
