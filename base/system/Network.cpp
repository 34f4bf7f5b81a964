#include "base/system/Network.h"

#include "base/system/DetectorErrors.h"
#include "base/text/Hex.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace detector
{
namespace
{

struct AddressListFreer {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using AddressList = std::unique_ptr<ifaddrs, AddressListFreer>;

AddressList interfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw InternalError();
    return AddressList(list);
}

bool isUpAndNotLoopback(const ifaddrs& entry, int family)
{
    return entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == family &&
           (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_LOOPBACK) == 0;
}

} // namespace

std::string localIp()
{
    const AddressList list = interfaceAddresses();
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (!isUpAndNotLoopback(*entry, AF_INET))
            continue;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0)
            throw InternalError();
        return host;
    }
    return {};
}

std::vector<std::string> macs()
{
    const AddressList list = interfaceAddresses();
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (!isUpAndNotLoopback(*entry, AF_PACKET))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 0)
            continue;
        addresses.push_back(conv::bytes_to_hex(std::vector<std::uint8_t>(
            link->sll_addr, link->sll_addr + std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr))));
    }
    return addresses;
}

} // namespace detector
