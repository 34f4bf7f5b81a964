/*
 * Answers questions about the machine through libc calls and the program's own helpers. Calls that
 * fail with an errno return it beside a zero or empty value, so a caller must look at the error
 * before using the value. A file that cannot be read gives an empty optional instead.
 */
#include "commands/detector/LinuxSystemFacts.h"

#include "base/fs/Catalog.h"
#include "base/fs/Files.h"
#include "base/system/Random.h"
#include "base/text/LocalInfo.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>

namespace detector
{
namespace
{

// Call it straight after the failing call, before anything else can change errno.
NumberFact failed()
{
    return NumberFact{0, errno};
}

} // namespace

const SystemFacts& systemFacts()
{
    // Built once on first use, even when several threads arrive together, and kept until the
    // program exits, so commands can hold a reference to it.
    static const LinuxSystemFacts facts;
    return facts;
}

NumberFact LinuxSystemFacts::processorCount() const
{
    // sysconf can return -1 without setting errno, so clearing it keeps an earlier call's error
    // out of the result.
    errno = 0;
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count < 0 ? failed() : NumberFact{static_cast<std::uint64_t>(count), 0};
}

NumberFact LinuxSystemFacts::memoryBytes() const
{
    errno = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    if (pages < 0)
        return failed();
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize < 0)
        return failed();
    // Both factors are widened before multiplying: 4194304 pages of 4096 bytes give 17179869184,
    // which would not fit in 32 bits.
    return NumberFact{static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize), 0};
}

TextFact LinuxSystemFacts::timeZone() const
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return TextFact{{}, errno};
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return TextFact{{}, errno};
    // This is the zone's abbreviation at this moment, so it can change with daylight saving, for
    // example from CET to CEST.
    return TextFact{local.tm_zone == nullptr ? std::string() : std::string(local.tm_zone), 0};
}

std::string LinuxSystemFacts::home() const
{
    return filesys::catalog::userHome();
}

std::string LinuxSystemFacts::userName() const
{
    return qs::userName();
}

std::string LinuxSystemFacts::computerName() const
{
    return detector::computerName();
}

OsCommonInfo LinuxSystemFacts::osCommonInfo() const
{
    return getOsCommonInfo();
}

std::string LinuxSystemFacts::localIp() const
{
    return detector::localIp();
}

std::vector<std::string> LinuxSystemFacts::macs() const
{
    return detector::macs();
}

bool LinuxSystemFacts::fileExists(const std::string& path) const
{
    // stat follows symbolic links, so a dangling link counts as missing, as does a path that
    // cannot be reached.
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::vector<std::uint8_t>> LinuxSystemFacts::readFile(const std::string& path) const
{
    try {
        return filesys::readFile(path, 0, 0);
    } catch (const std::exception&) {
        // A missing file and an unreadable one look the same to the caller; getFileSID makes a new
        // marker in both cases.
        return std::nullopt;
    }
}

void LinuxSystemFacts::writePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const
{
    filesys::writePrivateFileAtomically(path, bytes);
}

NumberFact LinuxSystemFacts::inode(const std::string& path) const
{
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return failed();
    return NumberFact{static_cast<std::uint64_t>(status.st_ino), 0};
}

NumberFact LinuxSystemFacts::diskSize(const std::string& path) const
{
    struct statfs disk{};
    if (::statfs(path.c_str(), &disk) != 0)
        return failed();
    // Counts all blocks, used or free: 1000000 blocks of 4096 bytes give 4096000000.
    return NumberFact{static_cast<std::uint64_t>(disk.f_bsize) * static_cast<std::uint64_t>(disk.f_blocks), 0};
}

std::vector<std::uint8_t> LinuxSystemFacts::randomBytes(std::uint32_t count) const
{
    return qs::getRandomBytes(count);
}

ProxySettings LinuxSystemFacts::proxy() const
{
    return getProxySettings();
}

} // namespace detector
