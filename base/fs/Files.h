#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace filesys
{

using Bytes = std::vector<std::uint8_t>;

// The whole file. Throws ReadFileError when it cannot be opened or read completely, and
// FileIOError ("QS-0010"/"QS-0011") when its length is below minSize or above a non-zero maxSize.
Bytes readFile(std::string_view path, std::size_t minSize, std::size_t maxSize);

// Every regular file of the folder that can be read within the limits, by name; never throws
// for file-system errors.
std::map<std::string, Bytes> readFiles(std::string_view folder, std::size_t minSize, std::size_t maxSize);

// Writes the file whole or not at all: a regular file (new, or where its symbolic links lead) is
// replaced as writeFileAtomically does, so a failed write (a full disk) leaves the former content
// and no temporary file; the symbolic links stay, the mode and, where allowed, the owner are kept,
// other hard links keep the former content. Devices and pipes are written as they are. Every
// write and the close are checked. Throws WriteFileError naming the path.
void writeFile(std::string_view path, const Bytes& bytes);
void writeFile(std::string_view folder, std::string_view name, const Bytes& bytes);
void writeFile(std::string_view path, std::string_view text);
void writeFile(std::string_view folder, std::string_view name, std::string_view text);
void writeFile(std::string_view path);

// For the system's own files: writes a temporary file beside the target, flushes it to disk, renames it
// over the target and flushes the folder, so that a crash or a power cut leaves either the old or the
// new file, never half of one, and a write reported done stays done. Temporary files of writers that
// were killed are removed first (see TemporaryFiles.h). An existing file's mode (and, where allowed,
// owner) is kept. Throws WriteFileError.
void writeFileAtomically(std::string_view path, const Bytes& bytes);
void writeFileAtomically(std::string_view path, std::string_view text);
// The same for a file only its owner may read or write: the replacement always has mode 0600, whatever
// the file had before.
void writePrivateFileAtomically(std::string_view path, const Bytes& bytes);

// The same with the replacement given exactly this mode (permission bits), whatever the file had.
void writeFileAtomicallyWithMode(std::string_view path, const Bytes& bytes, unsigned mode);

// writeFileAtomically for the entry name of an open folder, the name never followed through a link: an
// existing regular file is replaced whole, keeping its mode and, where allowed, its owner; a new one is
// made with newMode under the umask. An existing entry that is no regular file (a link, a folder, a pipe),
// or that this process could not open for writing, is left as it is. Throws WriteFileError naming
// errorName. Leftovers of killed writers are not looked for here: a caller writing many files into one
// folder removes them once for the folder (removeLeftoverTemporariesIn).
void writeFileAtomicallyAt(int folder, const std::string& name, const Bytes& bytes, unsigned newMode,
                           const std::string& errorName);

// Writes every byte to an open descriptor, going on after partial writes and interruptions; false on an
// error or a write that makes no progress.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size);

void copyFile(std::string_view source, std::string_view target);

// Copies the readable regular files of one folder into another, in name order; the first write
// failure stops the copy with its WriteFileError.
void copyFiles(std::string_view source, std::string_view target, std::size_t minSize, std::size_t maxSize);

// True when the file was removed or did not exist.
bool removeFile(std::string_view path);

// Throws FileIOError ("QS-0012") naming from.
void renameFile(std::string_view from, std::string_view to);

// Gives path owner-write, runs change and gives the path it returns path's former mode. A missing
// path with allowMissing runs change alone, ignoring its failure; any other status failure throws
// FileIOError ("QS-0013").
void changeFileWithChmod(std::string_view path, const std::function<std::string()>& change,
                         bool allowMissing);

} // namespace filesys
