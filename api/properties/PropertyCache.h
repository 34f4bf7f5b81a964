#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace client_prop
{

using Entries = std::map<std::string, std::string>;

// What one property file held when it was last read.
struct Snapshot {
    std::shared_ptr<const Entries> entries;
    std::size_t fileSize = 0; // the file's size in bytes (0 when it is missing or unreadable)
    // False when the file is there but could not be opened, read whole or deciphered, or is over
    // ClientProperties::MAX_FILE_SIZE: its entries then count as none for reading, and a writer must
    // not replace it. A missing file is complete (and empty).
    bool complete = true;
    // True when the file was read whole but does not decipher to text: no key of this installation
    // reads it (another installation's file, or one damaged on the disk). Never true for a read that
    // failed, which proves nothing about the file.
    bool undecipherable = false;
};

// The file's entries, deciphered again only when the file changed since this process last read or wrote
// it: the file is shared by every site, and deciphering it whole on every access let one site's data
// slow every other site's requests. A file unchanged for a second is told by its inode, size and times
// alone; a younger one by a digest of its bytes too. A missing, unreadable, oversized or undecipherable
// file gives no entries (see Snapshot::complete). Safe to call from any thread.
Snapshot load(std::string_view path, bool encrypted);

// Records what this process has just written (the file's bytes and their entries), so that its next
// load needs no deciphering.
void remember(std::string_view path, bool encrypted, const std::vector<std::uint8_t>& bytes, Entries entries);

// False for a key that would end early or start another entry of the file: a line feed, carriage
// return, "=" or zero byte.
bool isStorableKey(std::string_view key);

// How many times this process has read and deciphered a property file.
std::uint64_t fileLoads();

} // namespace client_prop
