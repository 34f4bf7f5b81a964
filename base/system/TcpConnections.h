#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace detector
{

// One listening or established TCP socket of the connection listing.
struct TcpConnection {
    std::uint32_t pid = 0;
    std::string state;         // "LISTEN" or "ESTABLISHED"
    std::uint32_t localIp = 0; // first octet in the lowest byte; 0 when not dotted IPv4
    std::uint32_t localPort = 0;
    std::uint32_t remoteIp = 0; // 0 for a listening socket
    std::uint32_t remotePort = 0;

    // state,local address,local port,remote address,remote port
    std::string toString() const;
};

// The listening and established TCP sockets of all processes the caller may see (lsof), in the
// order of the listing; lines that cannot be read are skipped. InternalError when lsof cannot run.
std::vector<TcpConnection> tcpConnections();

// The first connection of the process; ConnectionNotFound for pid 0 (without running lsof) or
// when it has none.
TcpConnection getTcpConnectionByPid(std::uint32_t pid);

// One line of "lsof -n -i -P": ten fields (command, pid, user, descriptor, type, device, size or
// offset, node, name, state in parentheses). InternalError for another field count; the standard
// conversion errors for a port that is not a number.
TcpConnection parseTcpConnectionInfo(std::string_view line);

} // namespace detector
