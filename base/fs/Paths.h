#pragma once

#include <string>
#include <string_view>

namespace filesys
{

// folder + "/" + name, nothing more ("a/" and "b" give "a//b"); the name is read up to its first NUL.
std::string makePath(std::string_view folder, std::string_view name);

// The number of non-empty components between "/" separators: "/a/b/" and "a/b" both give 2.
unsigned folderDeep(std::string_view path);

// The text before the last "/" or "\"; a path without either is returned unchanged.
std::string getFolderPath(std::string_view path);

// The folder that holds what path names, as a system call takes it: "." for a bare name, "/" for a name
// right below the root.
std::string containingFolder(std::string_view path);

// The text after the last "/" or "\"; a path without either is returned unchanged.
std::string getFileNameFromPath(std::string_view path);

// A path received from outside (a request, an archive entry) may only name something below the
// folder it is joined to: no NUL byte, no leading "/" or "\", no drive prefix ("C:"), and no ".."
// component between "/" or "\" separators.
bool isSafeRelativePath(std::string_view relative);

// makePath (folder, relative) for a received relative path; throws filesys::WriteFileError
// naming the relative path when isSafeRelativePath refuses it.
std::string makeRelativePath(std::string_view folder, std::string_view relative);

} // namespace filesys
