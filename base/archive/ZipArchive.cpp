#include "base/archive/ZipArchive.h"

#include "base/fs/Paths.h"

#include <sys/stat.h>
#include <zip.h>

#include <limits>
#include <memory>

namespace
{

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFreer>;

// A source over bytes in memory (none: an empty, growing buffer); null when it cannot be made.
SourceHandle bufferSource(const void* data, std::size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    SourceHandle source(zip_source_buffer_create(data, size, 0, &error));
    zip_error_fini(&error);
    return source;
}

bool isSymbolicLink(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        throw ZipArchive::UnpackError();
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::vector<std::uint8_t> extract(zip_t* archive, zip_uint64_t index, zip_uint64_t size)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size), 0);
    EntryHandle file(zip_fopen_index(archive, index, 0));
    if (!file)
        throw ZipArchive::UnpackError();
    if (size > 0 && zip_fread(file.get(), data.data(), size) != static_cast<zip_int64_t>(size))
        throw ZipArchive::UnpackError();
    // Reading on to the end makes the library check the CRC, and shows an entry that holds
    // more than its header says.
    std::uint8_t extra = 0;
    if (zip_fread(file.get(), &extra, 1) != 0)
        throw ZipArchive::UnpackError();
    return data;
}

// The four-byte end record of an archive without entries, which the library does not write.
const std::vector<std::uint8_t> EMPTY_ARCHIVE = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0,
                                                 0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr std::size_t MAX_NAME_LENGTH = 0xFFFF;
constexpr std::size_t MAX_ENTRIES = 0xFFFF;
constexpr std::uint64_t MAX_PACKED_SIZE = 0xFFFFFFFFull;

bool isPackableName(const std::string& name)
{
    return !name.empty() && name.front() != '/' && name.find(':') == std::string::npos &&
           name.find('\\') == std::string::npos && name.size() <= MAX_NAME_LENGTH;
}

void addEntry(zip_t* archive, const ZipEntry& entry)
{
    const bool folder = entry.name.back() == '/';
    if (!isPackableName(entry.name) || entry.data.size() >= MAX_PACKED_SIZE ||
        (folder && !entry.data.empty()))
        throw ZipArchive::PackError();
    if (folder) {
        if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
            throw ZipArchive::PackError();
        return;
    }
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    if (source == nullptr)
        throw ZipArchive::PackError();
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw ZipArchive::PackError();
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
        throw ZipArchive::PackError();
}

std::vector<std::uint8_t> readWhole(zip_source_t* source)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(source) != 0)
        throw ZipArchive::PackError();
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stat.size));
    const zip_int64_t read = zip_source_read(source, image.data(), image.size());
    zip_source_close(source);
    if (read != static_cast<zip_int64_t>(image.size()))
        throw ZipArchive::PackError();
    return image;
}

} // namespace

ZipArchive::ZipArchive(const std::vector<std::uint8_t>& image, UnsafeEntries unsafe)
{
    // The library takes zero bytes for an archive without entries; they are no zip image.
    if (image.empty())
        throw UnpackError();
    SourceHandle source = bufferSource(image.data(), image.size());
    if (!source)
        throw UnpackError();
    ArchiveHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY, nullptr));
    if (!archive)
        throw UnpackError();
    source.release(); // the archive owns it now

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        throw UnpackError();
    std::uint64_t total = 0;
    std::vector<ZipEntry> entries;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
            (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
            throw UnpackError();
        ZipEntry entry;
        entry.name = stat.name;
        if (!filesys::isSafeRelativePath(entry.name) || entry.name.empty() ||
            isSymbolicLink(archive.get(), index)) {
            if (unsafe == UnsafeEntries::skip)
                continue;
            throw UnpackError();
        }
        if (stat.size > MAX_ENTRY_SIZE || stat.size > MAX_TOTAL_SIZE - total)
            throw UnpackError();
        total += stat.size;
        entry.isDirectory = entry.name.back() == '/';
        entry.data = extract(archive.get(), index, stat.size);
        entries.push_back(std::move(entry));
    }
    entries_ = std::move(entries);
}

std::vector<ZipEntry> ZipArchive::entries() const
{
    return entries_;
}

void ZipArchive::add(const ZipEntry& entry)
{
    entries_.push_back(entry);
}

std::vector<std::uint8_t> ZipArchive::pack() const
{
    if (entries_.size() > MAX_ENTRIES)
        throw PackError();
    if (entries_.empty())
        return EMPTY_ARCHIVE;
    SourceHandle image = bufferSource(nullptr, 0);
    if (!image)
        throw PackError();
    ArchiveHandle archive(zip_open_from_source(image.get(), ZIP_TRUNCATE, nullptr));
    if (!archive)
        throw PackError();
    // The archive takes a reference of its own; ours keeps the written image alive after close.
    zip_source_keep(image.get());
    for (const auto& entry : entries_)
        addEntry(archive.get(), entry);
    if (zip_close(archive.get()) != 0)
        throw PackError();
    archive.release();
    return readWhole(image.get());
}
