#include "api/properties/PropertyCache.h"

#include "api/properties/ClientProperties.h"
#include "api/security/InstallationKeys.h"
#include "api/security/Security.h"
#include "base/fs/Descriptor.h"
#include "base/text/Encoding.h"
#include "base/text/SecureZero.h"
#include "base/text/Strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <cerrno>
#include <mutex>
#include <vector>

namespace client_prop
{
namespace
{

// The identity of one version of a file: an atomic replacement gives a new inode, and the times tell a
// reused inode number apart. File times are coarse (a few milliseconds), so two versions written within
// one tick, the second reusing the first's inode and size, look alike: a version is trusted by these
// alone only when it was already older than SETTLED_SECONDS when it was read (any later write has a later
// time), otherwise by a digest of its bytes as well.
constexpr std::time_t SETTLED_SECONDS = 1;

struct Version {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    bool operator==(const Version& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Version versionOf(const struct stat& info)
{
    return Version{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool settled(const Version& version)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec& latest = version.changed.tv_sec > version.modified.tv_sec ? version.changed : version.modified;
    return now.tv_sec - latest.tv_sec > SETTLED_SECONDS;
}

std::size_t digest(const std::vector<std::uint8_t>& bytes)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct Cached {
    Version version;
    bool trusted = false; // the version alone tells this content (see SETTLED_SECONDS)
    std::size_t bytesDigest = 0;
    Snapshot snapshot;
};

std::mutex& cacheGuard()
{
    static std::mutex guard;
    return guard;
}

std::map<std::string, Cached>& cache()
{
    static std::map<std::string, Cached> entries;
    return entries;
}

std::atomic<std::uint64_t>& loadCount()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::string cacheKey(std::string_view path, bool encrypted)
{
    return std::string(encrypted ? "e:" : "p:") + std::string(path);
}

using filesys::Descriptor;

std::vector<std::uint8_t> readAll(int fd, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("short read");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The entries of the file's bytes; nullopt when they do not decipher to text.
std::optional<Entries> parse(std::vector<std::uint8_t> bytes, bool encrypted)
{
    if (encrypted) {
        std::vector<std::uint8_t> plain = security::encryptByUser(bytes);
        bytes.swap(plain);
        qs::secureZero(&plain);
    }
    std::string text(bytes.begin(), bytes.end());
    qs::secureZero(&bytes);
    // Counter mode cannot tell a wrong key; what it gives then is no UTF-8 text. Such a file (another
    // installation's, or one whose keys are gone) counts as one that cannot be deciphered.
    std::optional<Entries> entries;
    if (!encrypted || encoding::isValidUTF8(text)) {
        entries = qs::splitMap(text, '=', false);
        std::erase_if(*entries, [](const auto& entry) { return !isStorableKey(entry.first); });
    }
    qs::secureZero(text.data(), text.size());
    return entries;
}

// Reads the file through one descriptor, so that the version recorded is the one whose bytes were read;
// the entries of known bytes are taken from known, without deciphering them again.
Cached readVersion(const std::string& path, bool encrypted, const Cached* known)
{
    Cached read{};
    read.snapshot.entries = std::make_shared<const Entries>();
    read.snapshot.complete = false;
    try {
        // Keys found missing are renewed here, the file they enciphered moved aside, before its bytes
        // are read: what is read then is the new file, or none.
        if (encrypted)
            (void)security::installationKeys();
    } catch (...) {
        return read; // version size -1: looked at again next time
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        read.snapshot.complete = errno == ENOENT;
        return read;
    }
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return read;
    read.version = versionOf(info);
    read.trusted = settled(read.version);
    read.snapshot.fileSize = static_cast<std::size_t>(info.st_size);
    if (read.snapshot.fileSize > ClientProperties::MAX_FILE_SIZE)
        return read;
    try {
        std::vector<std::uint8_t> bytes = readAll(fd, read.snapshot.fileSize);
        read.bytesDigest = digest(bytes);
        if (known != nullptr && known->bytesDigest == read.bytesDigest &&
            known->snapshot.fileSize == read.snapshot.fileSize) {
            read.snapshot.entries = known->snapshot.entries;
            read.snapshot.complete = known->snapshot.complete;
            read.snapshot.undecipherable = known->snapshot.undecipherable;
            return read;
        }
        ++loadCount();
        std::optional<Entries> entries = parse(std::move(bytes), encrypted);
        read.snapshot.complete = entries.has_value();
        read.snapshot.undecipherable = !entries.has_value();
        if (entries)
            read.snapshot.entries = std::make_shared<const Entries>(std::move(*entries));
    } catch (...) {
        read.version = Version{}; // unreadable now: tried again at the next access
    }
    return read;
}

} // namespace

Snapshot load(std::string_view path, bool encrypted)
{
    const std::string name(path);
    struct stat info {};
    const bool present = ::stat(name.c_str(), &info) == 0;
    const std::string key = cacheKey(path, encrypted);
    std::optional<Cached> known;
    {
        std::lock_guard lock(cacheGuard());
        const auto found = cache().find(key);
        if (present && found != cache().end()) {
            if (found->second.trusted && found->second.version == versionOf(info))
                return found->second.snapshot;
            known = found->second;
        }
    }
    Cached read = readVersion(name, encrypted, known ? &*known : nullptr);
    std::lock_guard lock(cacheGuard());
    if (read.version.size >= 0)
        cache()[key] = read;
    else
        cache().erase(key);
    return read.snapshot;
}

void remember(std::string_view path, bool encrypted, const std::vector<std::uint8_t>& bytes, Entries entries)
{
    const std::string name(path);
    struct stat info {};
    std::lock_guard lock(cacheGuard());
    const std::string key = cacheKey(path, encrypted);
    if (::stat(name.c_str(), &info) != 0) {
        cache().erase(key);
        return;
    }
    Cached written{versionOf(info), false, digest(bytes),
                   Snapshot{std::make_shared<const Entries>(std::move(entries)), static_cast<std::size_t>(info.st_size)}};
    cache()[key] = std::move(written);
}

bool isStorableKey(std::string_view key)
{
    return key.find_first_of(std::string_view("\n\r=\0", 4)) == std::string_view::npos;
}

std::uint64_t fileLoads()
{
    return loadCount();
}

} // namespace client_prop
