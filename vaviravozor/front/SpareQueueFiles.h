#pragma once

#include <string>

// A queue's file is made for each exchange. On a full disk no file can be made, not even an empty one
// (a file system out of inodes), and every request would fail for the want of a name that holds no data.
// So the files of ended exchanges are kept, a few of them, under spare names in the queue folder, and
// taken again when no new file can be made: renaming needs no room.
namespace ipc
{

// How many ended exchanges' files the folder keeps.
inline constexpr int SPARE_QUEUE_FILES = 4;

// A spare file of the folder, opened and locked, its path in *path; -1 when there is none free.
int takeSpareQueueFile(const std::string& folder, std::string* path);

// Keeps the file at path, whose lock the caller holds, as a spare of its folder; false when the folder
// holds all the spares it keeps already (or the rename failed), and the file is still at path.
bool keepAsSpare(const std::string& path);

// Renames from to to unless to exists (EEXIST then), as link() refuses an existing name, without the
// room a second name of the file takes on some file systems. -1 with errno on failure.
int renameNoReplace(const std::string& from, const std::string& to);

} // namespace ipc
