#pragma once

#include "base/l10n/CatalogueError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZipEntry {
    std::string name; // relative path with "/" separators; folder entries end with "/"
    std::vector<std::uint8_t> data;
    bool isDirectory = false;
};

// Named entries in insertion order, converted to and from a zip image in memory and read from a
// folder tree on disk.
class ZipArchive
{
  public:
    // Unpacking stops at these: an archive that would inflate beyond them is refused.
    static constexpr std::uint64_t MAX_ENTRY_SIZE = 256ull * 1024 * 1024;
    static constexpr std::uint64_t MAX_TOTAL_SIZE = 512ull * 1024 * 1024;

    // Texts of the archive catalogue, in the language current when what() is called.
    class UnpackError : public qs::CatalogueError
    {
      public:
        UnpackError();
    };
    class PackError : public qs::CatalogueError
    {
      public:
        PackError();
    };

    // What unpacking does with an entry that names a place outside the folder it is unpacked to
    // ("..", absolute or drive names, an empty name) or is a symbolic link: refuse the whole image,
    // or leave the entry out and keep the others.
    enum class UnsafeEntries { refuse, skip };

    ZipArchive() = default;

    // Every entry of the image, in central-directory order. Refused with UnpackError: damaged
    // images, unsafe entries as the choice says, and sizes beyond the limits above (skipped entries
    // are neither inflated nor counted).
    explicit ZipArchive(const std::vector<std::uint8_t>& image, UnsafeEntries unsafe = UnsafeEntries::refuse);

    // The folders and files below the folder, recursively, named relative to it; a folder's entry
    // comes before what it holds, sub-folders before files. Links to folders are not followed.
    explicit ZipArchive(std::string_view folder);

    std::vector<ZipEntry> entries() const;
    void add(const ZipEntry& entry);

    // A zip image of all entries (deflate, level 9); PackError when an entry cannot be stored.
    std::vector<std::uint8_t> pack() const;

  private:
    std::vector<ZipEntry> entries_;
};
