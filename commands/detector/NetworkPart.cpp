/*
 * Builds the open text of the network part from adapters, computer name, name servers and proxy.
 * The digest is made from this text, so changing an entry's name or place changes the digest of
 * the same machine. Errors are handled at two levels: a failed MTU or resolver call becomes text
 * where its value would stand, while a standard exception replaces the whole value of its entry.
 */
#include "base/text/Hex.h"
#include "commands/detector/DfpErrors.h"
#include "commands/detector/FingerprintParts.h"
#include "commands/detector/OpenText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace detector
{
namespace
{

std::string ipv4Text(std::uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr ? std::string() : std::string(text);
}

} // namespace

std::string getMTU(const SystemFacts& facts, unsigned interfaceIndex)
{
    const NumberFact mtu = facts.mtu(interfaceIndex);
    return factText(mtu.value, mtu.error, dfperror::MTU);
}

std::string getNetworkAdapterInfo(const SystemFacts& facts)
{
    std::string text;
    unsigned n = 0;
    // Numbering starts at 1 and follows the system's list, so two links give MAC1, MTU1, MAC2,
    // MTU2, and a different list order gives a different text.
    for (const LinkInterface& link : facts.linkInterfaces()) {
        ++n;
        addResult(text, conv::bytes_to_hex(link.address), "MAC" + std::to_string(n));
        addResult(text, getMTU(facts, link.index), "MTU" + std::to_string(n));
    }
    return text;
}

// One entry per configured server and one more for the slot after them; that slot does not exist when
// every slot is in use, and reads as an unused one then.
std::string getDNSInfo(const SystemFacts& facts)
{
    const ResolverState resolver = facts.resolver();
    if (resolver.error != 0)
        return dfperror::DNS + std::to_string(resolver.error);
    std::string text;
    for (int i = 0; i <= resolver.count; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const std::uint32_t address = slot < resolver.slots.size() ? resolver.slots[slot] : 0;
        addResult(text, ipv4Text(address), "DNS" + std::to_string(i));
    }
    return text;
}

std::string getProxySettings(const SystemFacts& facts)
{
    const ProxySettings settings = facts.proxy();
    std::string text;
    if (settings.valid)
        addResult(text, settings.proxy, "PROXY");
    // The exceptions do not depend on a valid proxy, so NO_PROXY can stand alone.
    if (!settings.exceptions.empty())
        addResult(text, settings.exceptions, "NO_PROXY");
    return text;
}

std::string getNetworkPart(const SystemFacts& facts)
{
    std::string text;
    addResult(text, [&] { return getNetworkAdapterInfo(facts); }, "NC_1", dfperror::MTU);
    addResult(text, [&] { return facts.computerName(); }, "NC_2", dfperror::COMPUTER_NAME);
    addResult(text, [&] { return getDNSInfo(facts); }, "", dfperror::DNS);
    addResult(text, [&] { return getProxySettings(facts); }, "", dfperror::PROXY);
    return text;
}

} // namespace detector
