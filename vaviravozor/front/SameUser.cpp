#include "vaviravozor/front/SameUser.h"

#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/ServerConfig.h"
#include "vaviravozor/front/SocketDiagnostics.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace detector
{
namespace
{

constexpr unsigned TCP_ESTABLISHED_STATE = 0x01;
constexpr unsigned TCP_LISTEN_STATE = 0x0A;
using server_config::FIRST_PORT;
using server_config::LAST_PORT;

// The socket inodes among the open descriptors of a process (readable for processes of our user).
std::set<std::uint64_t> socketInodes(std::uint32_t pid)
{
    std::set<std::uint64_t> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(folder.c_str()), ::closedir);
    if (!fds)
        return inodes;
    while (const dirent* entry = ::readdir(fds.get())) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0)
            continue;
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            inodes.insert(inode);
    }
    return inodes;
}

bool isLoopback(std::uint32_t tableIp)
{
    return tableIp == htonl(INADDR_LOOPBACK);
}

// An IPv6 address's bytes as four words in memory order, as the kernel's tables and
// diagnostics hold them.
std::array<std::uint32_t, 4> words(const std::uint8_t (&address)[16])
{
    std::array<std::uint32_t, 4> result{};
    std::memcpy(result.data(), address, sizeof address);
    return result;
}

bool isLoopback6(const std::uint8_t (&address)[16])
{
    return std::memcmp(address, &in6addr_loopback, sizeof address) == 0;
}

} // namespace

std::vector<TcpSocket> parseTcpTable(std::string_view text)
{
    std::vector<TcpSocket> table;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        TcpSocket socket;
        unsigned slot = 0, localPort = 0, remotePort = 0, state = 0;
        unsigned long uid = 0, timeout = 0;
        unsigned long long inode = 0;
        char queues[40] = {}, timer[40] = {}, retransmits[16] = {};
        unsigned l[4] = {}, r[4] = {};
        // an IPv6 line has 32 hexadecimal digits per address, an IPv4 one 8
        int fields = std::sscanf(line.c_str(),
                                 " %u: %8X%8X%8X%8X:%4X %8X%8X%8X%8X:%4X %2X %39s %39s %15s %lu %lu %llu",
                                 &slot, &l[0], &l[1], &l[2], &l[3], &localPort, &r[0], &r[1], &r[2], &r[3],
                                 &remotePort, &state, queues, timer, retransmits, &uid, &timeout, &inode);
        if (fields == 18) {
            socket.ipv6 = true;
            for (int i = 0; i < 4; ++i) {
                socket.localIp6[i] = l[i];
                socket.remoteIp6[i] = r[i];
            }
        } else {
            fields = std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %39s %39s %15s %lu %lu %llu", &slot,
                                 &l[0], &localPort, &r[0], &remotePort, &state, queues, timer, retransmits,
                                 &uid, &timeout, &inode);
            if (fields != 12)
                continue;
            socket.localIp = l[0];
            socket.remoteIp = r[0];
        }
        socket.localPort = localPort;
        socket.remotePort = remotePort;
        socket.state = state;
        socket.uid = static_cast<std::uint32_t>(uid);
        socket.inode = inode;
        table.push_back(socket);
    }
    return table;
}

bool listensOn(const std::vector<TcpSocket>& table, const std::set<std::uint64_t>& serverInodes,
               std::uint32_t port)
{
    for (const auto& socket : table)
        if (socket.state == TCP_LISTEN_STATE && socket.localPort == port &&
            serverInodes.count(socket.inode) != 0)
            return true;
    return false;
}

std::optional<std::uint32_t> connectionOwner(const std::vector<TcpSocket>& table,
                                             const BrowserConnection& connection)
{
    const bool ipv6 = connection.ipv6 != 0;
    for (const auto& socket : table) {
        const bool sameAddresses = ipv6 ? socket.ipv6 && socket.localIp6 == words(connection.peer_address6) &&
                                              socket.remoteIp6 == words(connection.local_address6)
                                        : !socket.ipv6 && socket.localIp == connection.peer_address &&
                                              socket.remoteIp == connection.local_address;
        if (socket.state == TCP_ESTABLISHED_STATE && sameAddresses &&
            socket.localPort == ntohs(connection.peer_port) &&
            socket.remotePort == ntohs(connection.local_port))
            return socket.uid;
    }
    return std::nullopt;
}

namespace
{

// Both ends on 127.0.0.1, or both on ::1, and the server's end in the server's port range: anything
// else is no browser connection to this user's server.
bool isLoopbackConnection(const BrowserConnection& connection)
{
    const std::uint32_t localPort = ntohs(connection.local_port);
    const bool loopback = connection.ipv6 != 0
                              ? isLoopback6(connection.peer_address6) &&
                                    isLoopback6(connection.local_address6) && connection.peer_address == 0 &&
                                    connection.local_address == 0
                              : isLoopback(connection.peer_address) && isLoopback(connection.local_address);
    return loopback && connection.peer_port != 0 && localPort >= FIRST_PORT && localPort <= LAST_PORT;
}

SocketAddress serverAddress(const BrowserConnection& connection)
{
    return connection.ipv6 != 0 ? SocketAddress{true, words(connection.local_address6)}
                                : SocketAddress{false, {connection.local_address, 0, 0, 0}};
}

SocketAddress browserAddress(const BrowserConnection& connection)
{
    return connection.ipv6 != 0 ? SocketAddress{true, words(connection.peer_address6)}
                                : SocketAddress{false, {connection.peer_address, 0, 0, 0}};
}

// The same answer as the socket table's, from the kernel's socket diagnostics: one hash lookup per
// question instead of a walk over the whole table. nullopt when the kernel cannot be asked.
std::optional<bool> isSameUserByDiagnostics(const BrowserConnection& connection, std::uint32_t serverPid)
{
    SocketDiagnostics kernel;
    if (!kernel.isOpen())
        return std::nullopt;
    const auto serverPort = ntohs(connection.local_port);
    const SocketAddress server = serverAddress(connection);
    // no connection comes from the unspecified address and port 0, so this finds the port's
    // listener, if any
    const auto listener = kernel.find(server, serverPort, SocketAddress{server.ipv6, {}}, 0);
    if (!listener || listener->state != TCP_LISTEN_STATE ||
        socketInodes(serverPid).count(listener->inode) == 0)
        return kernel.answers() ? std::optional<bool>(false) : std::nullopt;
    const auto browser =
        kernel.find(browserAddress(connection), ntohs(connection.peer_port), server, serverPort);
    return browser && browser->state == TCP_ESTABLISHED_STATE && browser->uid == ::geteuid();
}

} // namespace

bool isSameUserFromTable(const BrowserConnection* connection, std::uint32_t serverPid)
{
    if (connection == nullptr)
        return true;
    if (!isLoopbackConnection(*connection))
        return false;
    try {
        // The kernel's socket table gives the owner of each socket directly: the same answer that
        // the connection listing program gives, without starting a process per request.
        // the IPv6 table is missing where the system has no IPv6
        const auto table =
            parseTcpTable(process::readProcFile(connection->ipv6 != 0 ? "/proc/net/tcp6" : "/proc/net/tcp"));
        if (!listensOn(table, socketInodes(serverPid), ntohs(connection->local_port)))
            return false;
        const auto owner = connectionOwner(table, *connection);
        return owner && *owner == ::geteuid();
    } catch (...) {
        return false;
    }
}

bool isSameUser(const BrowserConnection* connection, std::uint32_t serverPid)
{
    if (connection == nullptr)
        return true;
    if (!isLoopbackConnection(*connection))
        return false;
    try {
        if (const auto same = isSameUserByDiagnostics(*connection, serverPid))
            return *same;
    } catch (...) {
        return false;
    }
    return isSameUserFromTable(connection, serverPid);
}

} // namespace detector
