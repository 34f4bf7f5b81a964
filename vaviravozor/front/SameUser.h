#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace detector
{

// True when the browser's connection to the local server (browserPort as the socket address
// holds it, in network byte order) belongs to the user that runs this process, or when the port
// is 0. Never throws: every failure gives false.
// Asks the kernel's socket diagnostics and reads the socket table (/proc/net/tcp) only when the
// kernel cannot be asked.
bool isSameUser(std::uint16_t browserPort, std::uint32_t serverPid);
// The same check from the socket table alone.
bool isSameUserFromTable(std::uint16_t browserPort, std::uint32_t serverPid);

// One line of the kernel's TCP socket table (/proc/net/tcp).
struct TcpSocket {
    std::uint32_t localIp = 0; // as the table prints it: the address bytes in memory order
    std::uint32_t localPort = 0;
    std::uint32_t remoteIp = 0;
    std::uint32_t remotePort = 0;
    unsigned state = 0; // 0x0A listening, 0x01 established
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};

// The sockets of a socket table text; the header and lines that do not parse are skipped.
std::vector<TcpSocket> parseTcpTable(std::string_view text);

// The first listening port from 1111 to 1211 among the sockets with those inodes.
std::optional<std::uint32_t> serverListeningPort(const std::vector<TcpSocket>& table,
                                                 const std::set<std::uint64_t>& serverInodes);

// The user id of the established connection from 127.0.0.1:browserPort (host byte order) to
// 127.0.0.1:serverPort.
std::optional<std::uint32_t> connectionOwner(const std::vector<TcpSocket>& table, std::uint32_t browserPort,
                                             std::uint32_t serverPort);

} // namespace detector
