#include "base/system/TcpConnections.h"

#include "base/system/DetectorErrors.h"
#include "base/system/IpConversion.h"
#include "base/system/Pipe.h"
#include "base/text/Strings.h"

#include <unistd.h>

#include <cstring>

namespace detector
{
namespace
{

constexpr std::size_t LISTING_FIELDS = 10;

std::string listingCommand()
{
    return std::string("/usr/") + "bin" + "/lsof -n -i -P | grep -E 'LISTEN|ESTABLISHED'";
}

} // namespace

std::string TcpConnection::toString() const
{
    return state + "," + conv::ipToString(localIp) + "," + std::to_string(localPort) + "," +
           conv::ipToString(remoteIp) + "," + std::to_string(remotePort);
}

TcpConnection parseTcpConnectionInfo(std::string_view line)
{
    const auto fields = qs::splitVector(line, ' ', false, false);
    if (fields.size() != LISTING_FIELDS)
        throw InternalError();
    TcpConnection connection;
    connection.pid = static_cast<std::uint32_t>(std::stoi(fields[1]));

    const std::string& name = fields[8];
    const auto colon = name.find(':');
    connection.localIp = conv::stringToIp(name.substr(0, colon));
    if (colon == std::string::npos)
        throw InternalError();
    const auto arrow = name.find("->");
    connection.localPort = static_cast<std::uint32_t>(std::stoi(name.substr(colon + 1)));
    if (arrow != std::string::npos) {
        const auto peerColon = name.find(':', colon + 1);
        if (peerColon == std::string::npos || peerColon < arrow)
            throw InternalError();
        connection.remoteIp = conv::stringToIp(name.substr(arrow + 2, peerColon - arrow - 2));
        connection.remotePort = static_cast<std::uint32_t>(std::stoi(name.substr(peerColon + 1)));
    }
    const std::string& state = fields[9];
    if (state.size() < 2)
        throw InternalError();
    connection.state = state.substr(1, state.size() - 2);
    return connection;
}

std::vector<TcpConnection> tcpConnections()
{
    Pipe listing(listingCommand());
    std::vector<TcpConnection> connections;
    std::string line(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), '\0');
    while (std::fgets(line.data(), static_cast<int>(line.size()), listing.get()) != nullptr) {
        std::string_view text(line.data(), std::strlen(line.data()));
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        try {
            connections.push_back(parseTcpConnectionInfo(text));
        } catch (const std::exception&) {
            // Not a line this reader understands (an IPv6 socket, a name with blanks): skipped.
        }
    }
    return connections;
}

TcpConnection getTcpConnectionByPid(std::uint32_t pid)
{
    if (pid == 0)
        throw ConnectionNotFound();
    for (const auto& connection : tcpConnections()) {
        if (connection.pid == pid)
            return connection;
    }
    throw ConnectionNotFound();
}

} // namespace detector
