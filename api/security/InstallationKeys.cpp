#include "api/security/InstallationKeys.h"

#include "base/fs/Catalog.h"
#include "base/fs/Files.h"
#include "base/system/Random.h"
#include "base/text/SecureZero.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
static_assert(KEYS_SIZE == 32 + 8 + 8 + 32 + 32, "the key file is the plain concatenation of the keys");

class Descriptor
{
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(errno));
}

// Writes fresh keys into a temporary file and links it under the final name, which fails when another
// process got there first: the file appears whole or not at all, and an existing one is never replaced.
void createKeys(const std::string& path)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        fail("cannot create the installation key file", path);
    Descriptor file(fd);
    std::vector<std::uint8_t> fresh = qs::getRandomBytes(KEYS_SIZE);
    const bool written = filesys::writeAll(fd, fresh.data(), fresh.size()) && ::fsync(fd) == 0;
    qs::secureZero(&fresh);
    if (!written || (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot create the installation key file", path);
    }
    ::unlink(temporary.c_str());
}

} // namespace

std::string installationKeysPath()
{
    return filesys::catalog::userHome() + "/.orvexsigner.keys";
}

InstallationKeys loadInstallationKeys(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        createKeys(path);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        fail("cannot open the installation key file", path);
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail("cannot read the installation key file", path);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
        static_cast<std::size_t>(info.st_size) != KEYS_SIZE) {
        errno = EPERM;
        fail("the installation key file is not the user's own key file", path);
    }
    InstallationKeys keys{};
    std::size_t done = 0;
    auto* target = reinterpret_cast<std::uint8_t*>(&keys);
    while (done < KEYS_SIZE) {
        const ssize_t got = ::read(fd, target + done, KEYS_SIZE - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            qs::secureZero(&keys, sizeof keys);
            fail("cannot read the installation key file", path);
        }
        done += static_cast<std::size_t>(got);
    }
    return keys;
}

const InstallationKeys& installationKeys()
{
    // One entry per key-file path: a process that changes its user (as tests do after fork) reads the
    // new user's file.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<InstallationKeys>> loaded;
    const std::string path = installationKeysPath();
    std::lock_guard lock(guard);
    auto& entry = loaded[path];
    if (!entry) {
        InstallationKeys keys = loadInstallationKeys(path);
        entry = std::make_unique<InstallationKeys>(keys);
        qs::secureZero(&keys, sizeof keys); // only the cached copy stays
    }
    return *entry;
}

} // namespace security
