#pragma once

#include "vaviravozor/front/BrowserConnection.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace detector
{

using BrowserConnection = orvex_browser_connection;

// True when the browser's connection to the local server belongs to the user that runs this
// process, or when the caller has no connection (null). The connection is named by both its
// ends, exactly: the browser's end and the server's end must both be on 127.0.0.1, or both on
// ::1, the server's end must be a port from 1111 to 1211 on which the server process listens,
// and the socket with exactly these ends must be an established connection of this user. A
// source port alone would let another user's connection from another loopback address pass for
// this user's.
// Never throws: every failure gives false.
// Asks the kernel's socket diagnostics and reads the socket tables (/proc/net/tcp and tcp6) only
// when the kernel cannot be asked.
bool isSameUser(const BrowserConnection* connection, std::uint32_t serverPid);
// The same check from the socket table alone.
bool isSameUserFromTable(const BrowserConnection* connection, std::uint32_t serverPid);

// One line of the kernel's TCP socket tables (/proc/net/tcp, /proc/net/tcp6).
struct TcpSocket {
    std::uint32_t localIp = 0; // IPv4, as the table prints it: the address bytes in memory order
    std::uint32_t localPort = 0;
    std::uint32_t remoteIp = 0;
    std::uint32_t remotePort = 0;
    unsigned state = 0; // 0x0A listening, 0x01 established
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
    bool ipv6 = false; // a line of tcp6: the addresses are the four words below, not the two above
    std::array<std::uint32_t, 4> localIp6{};
    std::array<std::uint32_t, 4> remoteIp6{};
};

// The sockets of a socket table text (IPv4 or IPv6); the header and lines that do not parse are
// skipped.
std::vector<TcpSocket> parseTcpTable(std::string_view text);

// True when one of the sockets with those inodes listens on the port (host byte order).
bool listensOn(const std::vector<TcpSocket>& table, const std::set<std::uint64_t>& serverInodes,
               std::uint32_t port);

// The user id of the established connection whose local end is the browser's end and whose
// remote end is the server's end of the connection, all four values matching.
std::optional<std::uint32_t> connectionOwner(const std::vector<TcpSocket>& table,
                                             const BrowserConnection& connection);

} // namespace detector
