#include "api/security/InstallationKeys.h"

#include "base/fs/Aside.h"
#include "base/fs/Catalog.h"
#include "base/fs/Descriptor.h"
#include "base/fs/FileLock.h"
#include "base/fs/Files.h"
#include "base/fs/LogLine.h"
#include "base/fs/TemporaryFiles.h"
#include "base/system/Installation.h"
#include "base/system/Random.h"
#include "base/text/SecureZero.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace security
{
namespace
{

constexpr std::size_t KEYS_SIZE = sizeof(InstallationKeys);
constexpr char KEYS_ASIDE_REASON[] = "damaged";
constexpr char KEYS_MISSING_REASON[] = "keysmissing";
static_assert(KEYS_SIZE == 32 + 8 + 8 + 32 + 32, "the key file is the plain concatenation of the keys");

using filesys::Descriptor;

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(errno));
}

// Writes the keys into a temporary file and links it under the final name, which fails when another
// process got there first: the file appears whole or not at all, and an existing one is never replaced.
// The folder is flushed once the link is made, so that keys in use survive a power cut.
void placeKeys(const std::string& path, const std::uint8_t* keys)
{
    filesys::removeLeftoverTemporaries(path);
    const std::string temporary = filesys::temporaryNameFor(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail("cannot create the installation key file", path);
    Descriptor file(fd);
    const bool written = filesys::writeAll(fd, keys, KEYS_SIZE) && ::fsync(fd) == 0;
    if (!written || (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot create the installation key file", path);
    }
    ::unlink(temporary.c_str());
    if (!filesys::flushFolderOf(path))
        fail("cannot flush the folder of the installation key file", path);
}

// Fresh keys for a key file that is missing (see placeKeys).
void createKeys(const std::string& path)
{
    std::vector<std::uint8_t> fresh = qs::getRandomBytes(KEYS_SIZE);
    try {
        placeKeys(path, fresh.data());
    } catch (...) {
        qs::secureZero(&fresh);
        throw;
    }
    qs::secureZero(&fresh);
}

void logLine(const std::string& text)
{
    filesys::appendLogLine(orvex_signer::installPath() + "/logs/core.log", "error", "security::installationKeys", text);
}

void logRenewal(const std::string& report)
{
    logLine(report + "; new keys were made");
}

enum class KeyFileState { Usable, Damaged };

// A key file that is the user's own, private regular file; std::runtime_error otherwise. It is damaged
// when it is empty, cut, too long or all zeros (what a crash in the middle of writing leaves): the keys
// are random and can never be all zero.
KeyFileState inspect(int fd, const std::string& path, InstallationKeys& keys, struct stat& info)
{
    if (::fstat(fd, &info) != 0)
        fail("cannot read the installation key file", path);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        errno = EPERM;
        fail("the installation key file is not the user's own key file", path);
    }
    if ((info.st_mode & 07077) != 0) {
        // Another account could read it (a copy restored with a loose mode, a umask): made private
        // again, the keys and every file they encipher stay usable.
        if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &info) != 0)
            fail("cannot make the installation key file private", path);
        logLine("the installation key file \"" + path + "\" could be read by other accounts; it was made private (mode 0600)");
    }
    if (static_cast<std::size_t>(info.st_size) != KEYS_SIZE)
        return KeyFileState::Damaged;
    std::size_t done = 0;
    auto* target = reinterpret_cast<std::uint8_t*>(&keys);
    while (done < KEYS_SIZE) {
        const ssize_t got = ::pread(fd, target + done, KEYS_SIZE - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) { // a read error (EIO...) is no proof of damage: the file is left alone
            qs::secureZero(&keys, sizeof keys);
            fail("cannot read the installation key file", path);
        }
        if (got == 0) { // cut while it was being read
            qs::secureZero(&keys, sizeof keys);
            return KeyFileState::Damaged;
        }
        done += static_cast<std::size_t>(got);
    }
    if (std::all_of(target, target + KEYS_SIZE, [](std::uint8_t byte) { return byte == 0; }))
        return KeyFileState::Damaged;
    return KeyFileState::Usable;
}

// Moves the file that the key file enciphers aside, kept under its name with the reason and a timestamp;
// the text for the log, or nothing when there is no such file.
std::string keepEncipheredAside(const std::string& path, const char* reason)
{
    const std::string enciphered = encipheredFileOf(path);
    if (::access(enciphered.c_str(), F_OK) != 0)
        return {};
    const std::string aside = filesys::keepAside(enciphered, reason);
    ::unlink(enciphered.c_str());
    return "the property file it enciphers was kept as \"" + aside + "\"";
}

// Makes keys for a key file that is missing or damaged, under the lock of the file it enciphers (no
// writer of that file is between its read and its rename meanwhile: it could store a file enciphered
// with the old keys after this one moved the old file aside) and the key file's own lock; a process that
// waited for the locks finds the new file and leaves it. A damaged key file is moved aside, and so is the
// file that the missing or damaged keys enciphered: no key could read it, and a write over it would lose
// it for good. Nothing is deleted: the files stay beside their names with a timestamped suffix, and
// putting the old keys back makes the kept file readable again. Says so in the core library's log.
void renewKeys(const std::string& path)
{
    filesys::FileLock writers(encipheredFileOf(path) + ".lock");
    filesys::FileLock lock(path + ".lock");
    if (!writers.held() || !lock.held())
        fail("cannot lock the installation key file", path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        Descriptor file(fd);
        InstallationKeys keys{};
        struct stat info {};
        const KeyFileState state = inspect(fd, path, keys, info);
        qs::secureZero(&keys, sizeof keys);
        if (state == KeyFileState::Usable)
            return; // another process renewed it meanwhile
        const std::string keysAside = filesys::keepAside(path, KEYS_ASIDE_REASON);
        ::unlink(path.c_str());
        std::string report = "the installation key file \"" + path + "\" could not be read (" +
                             std::to_string(info.st_size) + " bytes); it was kept as \"" + keysAside + "\"";
        const std::string kept = keepEncipheredAside(path, KEYS_ASIDE_REASON);
        if (!kept.empty())
            report += ", " + kept;
        logRenewal(report);
    } else if (errno != ENOENT) {
        fail("cannot open the installation key file", path);
    } else {
        const std::string kept = keepEncipheredAside(path, KEYS_MISSING_REASON);
        if (!kept.empty())
            logRenewal("the installation key file \"" + path + "\" is missing; " + kept);
    }
    createKeys(path);
}

} // namespace

std::string installationKeysPath()
{
    return filesys::catalog::userHome() + "/.orvexsigner.keys";
}

std::string encipheredFileOf(const std::string& keysPath)
{
    constexpr std::string_view suffix = ".keys";
    return keysPath.ends_with(suffix) ? keysPath.substr(0, keysPath.size() - suffix.size()) : keysPath + ".data";
}

namespace
{

// One version of the key file: a file made anew after one was deleted may get the old inode number back,
// but not its change time as well.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};

    explicit FileIdentity(const struct stat& info) : device(info.st_dev), inode(info.st_ino), changed(info.st_ctim) {}
    FileIdentity() = default;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The keys and the identity of the file they were read from. Copies of the keys that a renewal ended
// between its link and its unlink left beside the file go first.
InstallationKeys loadKeys(const std::string& path, FileIdentity* identity)
{
    filesys::removeLeftoverTemporaries(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            renewKeys(path);
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0)
            fail("cannot open the installation key file", path);
        Descriptor file(fd);
        InstallationKeys keys{};
        struct stat info {};
        if (inspect(fd, path, keys, info) == KeyFileState::Usable) {
            if (identity != nullptr)
                *identity = FileIdentity(info);
            return keys;
        }
        renewKeys(path);
    }
    errno = EIO;
    fail("cannot renew the installation key file", path);
}

} // namespace

InstallationKeys loadInstallationKeys(const std::string& path)
{
    return loadKeys(path, nullptr);
}

const InstallationKeys& installationKeys()
{
    // One entry per key-file path: a process that changes its user (as tests do after fork) reads the
    // new user's file. An entry is read again when the file was replaced (renewed by another process).
    struct Loaded {
        FileIdentity identity;
        std::unique_ptr<InstallationKeys> keys;
    };
    static std::mutex guard;
    static std::map<std::string, Loaded> loaded;
    // keys that were replaced stay allocated: a call running meanwhile may still read them
    static std::vector<std::unique_ptr<InstallationKeys>> retired;
    const std::string path = installationKeysPath();
    {
        std::lock_guard lock(guard);
        const auto& entry = loaded[path];
        struct stat info {};
        const bool present = ::stat(path.c_str(), &info) == 0;
        // a file that vanished meanwhile leaves the keys read before: this process's files stay readable
        if (entry.keys && (!present || entry.identity == FileIdentity(info)))
            return *entry.keys;
    }
    // Read without the guard: a renewal waits for the property file's lock, which another thread of
    // this process may hold while it waits for the guard.
    FileIdentity identity;
    InstallationKeys keys = loadKeys(path, &identity);
    std::lock_guard lock(guard);
    auto& entry = loaded[path];
    if (!entry.keys || !(entry.identity == identity)) {
        if (entry.keys) {
            qs::secureZero(entry.keys.get(), sizeof(InstallationKeys));
            retired.push_back(std::move(entry.keys));
        }
        entry.keys = std::make_unique<InstallationKeys>(keys);
        entry.identity = identity;
    }
    qs::secureZero(&keys, sizeof keys); // only the cached copy stays
    return *entry.keys;
}

bool keepKeyFile(const InstallationKeys& keys)
{
    const std::string path = installationKeysPath();
    try {
        filesys::FileLock lock(path + ".lock");
        if (!lock.held())
            return false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) {
                placeKeys(path, reinterpret_cast<const std::uint8_t*>(&keys));
                logLine("the installation key file \"" + path +
                        "\" was missing while a property was written; the keys in use were put back");
                continue;
            }
            if (fd < 0)
                return false;
            Descriptor file(fd);
            InstallationKeys onDisk{};
            struct stat info {};
            const bool same = inspect(fd, path, onDisk, info) == KeyFileState::Usable &&
                              std::memcmp(&onDisk, &keys, sizeof keys) == 0;
            qs::secureZero(&onDisk, sizeof onDisk);
            return same;
        }
    } catch (const std::exception&) {
    }
    return false;
}

} // namespace security
