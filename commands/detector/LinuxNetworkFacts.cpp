/*
 * Reads the network interfaces, an interface's MTU and the name server slots through libc and the
 * kernel. The three methods share no state, and the address list and resolver state are released
 * by owners on the stack. Failure shows in two ways: the interface list throws, while the other
 * two put an error number in their result.
 */
#include "commands/detector/LinuxSystemFacts.h"

#include "base/fs/Descriptor.h"
#include "base/system/DetectorErrors.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace detector
{
namespace
{

struct AddressListFreer {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// A resolver state of our own (never the process-wide one), closed on every path.
class Resolver
{
  public:
    Resolver() { std::memset(&state_, 0, sizeof state_); }
    ~Resolver()
    {
        if (open_)
            ::res_nclose(&state_);
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Returns 0 on success and a nonzero error number otherwise: errno is cleared first, and EIO
    // stands in when res_ninit fails without setting it. open_ is set only after success, so the
    // destructor never closes a state that was not opened.
    int init()
    {
        errno = 0;
        if (::res_ninit(&state_) != 0)
            return errno != 0 ? errno : EIO;
        open_ = true;
        return 0;
    }
    const struct __res_state& state() const { return state_; }

  private:
    struct __res_state state_;
    bool open_ = false;
};

} // namespace

std::vector<LinkInterface> LinuxSystemFacts::linkInterfaces() const
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        throw InternalError();
    const std::unique_ptr<ifaddrs, AddressListFreer> list(raw);
    std::vector<LinkInterface> interfaces;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs lists an interface once per address, so only the packet entry, which carries
        // the hardware address, is kept. ifa_addr can be null and must be tested before its family
        // is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // The reported length is capped at the array's size, so a 20-byte hardware address gives
        // its first 8 bytes.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        interfaces.push_back(LinkInterface{static_cast<unsigned>(link->sll_ifindex),
                                           std::vector<std::uint8_t>(link->sll_addr, link->sll_addr + length)});
    }
    return interfaces;
}

NumberFact LinuxSystemFacts::mtu(unsigned interfaceIndex) const
{
    const filesys::Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return NumberFact{0, errno};
    ifreq request{};
    if (::if_indextoname(interfaceIndex, request.ifr_name) == nullptr)
        return NumberFact{0, errno};
    if (::ioctl(socket.get(), SIOCGIFMTU, &request) != 0)
        return NumberFact{0, errno};
    return NumberFact{static_cast<std::uint64_t>(request.ifr_mtu), 0};
}

ResolverState LinuxSystemFacts::resolver() const
{
    Resolver resolver;
    ResolverState result;
    result.error = resolver.init();
    if (result.error != 0)
        return result;
    result.count = resolver.state().nscount;
    // Copies unused slots too, because getDNSInfo also reads the one after the last server. Both
    // bounds are needed to stay inside the two arrays.
    for (std::size_t i = 0; i < RESOLVER_SLOTS && i < static_cast<std::size_t>(MAXNS); ++i)
        result.slots[i] = resolver.state().nsaddr_list[i].sin_addr.s_addr;
    return result;
}

} // namespace detector
