#pragma once

#include "base/system/Network.h"
#include "base/system/OsInfo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace detector
{

// A number read from the system, or the errno of the call that failed (value unset then).
struct NumberFact {
    std::uint64_t value = 0;
    int error = 0;
};

struct TextFact {
    std::string value;
    int error = 0;
};

// A link-layer interface that is up and not a loopback, in the order the system lists them.
struct LinkInterface {
    unsigned index = 0;
    std::vector<std::uint8_t> address;
};

// The resolver's view of its name servers: the configured count and the IPv4 address of every slot
// (network byte order, 0 for an unused slot or one that holds an IPv6 server).
inline constexpr std::size_t RESOLVER_SLOTS = 3;
struct ResolverState {
    int count = 0;
    std::array<std::uint32_t, RESOLVER_SLOTS> slots{};
    int error = 0; // the errno of a failing initialisation
};

// The current mode of the main display, as the display server describes it.
struct DisplayMode {
    unsigned width = 0;
    unsigned height = 0;
    std::uint64_t dotClock = 0; // Hz
    unsigned hTotal = 0;
    unsigned vTotal = 0;
    bool doubleScan = false;
    bool interlace = false;
};

// Every fact of the machine that the detector command and the device fingerprint read. The collectors
// reach the system only through this, so that a test can give them exact answers. Calls that fail at
// the system answer errno in the fact; the named helper functions throw as they do elsewhere.
class SystemFacts
{
  public:
    virtual ~SystemFacts() = default;

    virtual NumberFact processorCount() const = 0;
    virtual NumberFact memoryBytes() const = 0;
    virtual TextFact timeZone() const = 0;
    virtual std::string home() const = 0;
    virtual std::string userName() const = 0;
    virtual std::string computerName() const = 0;
    virtual OsCommonInfo osCommonInfo() const = 0;
    virtual std::string localIp() const = 0;
    virtual std::vector<std::string> macs() const = 0;

    virtual bool fileExists(const std::string& path) const = 0;
    // The whole file, or nothing when it cannot be read.
    virtual std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) const = 0;
    // Replaces the file by a new one only its owner may read; throws filesys::WriteFileError.
    virtual void writePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const = 0;
    virtual NumberFact inode(const std::string& path) const = 0;
    virtual NumberFact diskSize(const std::string& path) const = 0;
    virtual std::vector<std::uint8_t> randomBytes(std::uint32_t count) const = 0;

    // Throws detector::InternalError when the interface list cannot be read.
    virtual std::vector<LinkInterface> linkInterfaces() const = 0;
    virtual NumberFact mtu(unsigned interfaceIndex) const = 0;
    virtual ResolverState resolver() const = 0;
    virtual ProxySettings proxy() const = 0;
    // Nothing when there is no display, no connected output or no current mode.
    virtual std::optional<DisplayMode> display() const = 0;
};

// The facts of this machine.
const SystemFacts& systemFacts();

} // namespace detector
