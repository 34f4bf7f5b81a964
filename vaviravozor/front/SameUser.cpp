#include "vaviravozor/front/SameUser.h"

#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/ServerConfig.h"
#include "vaviravozor/front/SocketDiagnostics.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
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

} // namespace

std::vector<TcpSocket> parseTcpTable(std::string_view text)
{
    std::vector<TcpSocket> table;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        unsigned slot = 0, localIp = 0, localPort = 0, remoteIp = 0, remotePort = 0, state = 0;
        unsigned long uid = 0, timeout = 0;
        unsigned long long inode = 0;
        char queues[40] = {}, timer[40] = {}, retransmits[16] = {};
        const int fields = std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %39s %39s %15s %lu %lu %llu",
                                       &slot, &localIp, &localPort, &remoteIp, &remotePort, &state, queues,
                                       timer, retransmits, &uid, &timeout, &inode);
        if (fields != 12)
            continue;
        table.push_back(TcpSocket{localIp, localPort, remoteIp, remotePort, state,
                                  static_cast<std::uint32_t>(uid), inode});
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
    for (const auto& socket : table)
        if (socket.state == TCP_ESTABLISHED_STATE && socket.localIp == connection.peer_address &&
            socket.localPort == ntohs(connection.peer_port) && socket.remoteIp == connection.local_address &&
            socket.remotePort == ntohs(connection.local_port))
            return socket.uid;
    return std::nullopt;
}

namespace
{

// Both ends on 127.0.0.1 and the server's end in the server's port range: anything else is no
// browser connection to this user's server.
bool isLoopbackConnection(const BrowserConnection& connection)
{
    const std::uint32_t localPort = ntohs(connection.local_port);
    return isLoopback(connection.peer_address) && isLoopback(connection.local_address) &&
           connection.peer_port != 0 && localPort >= FIRST_PORT && localPort <= LAST_PORT;
}

// The same answer as the socket table's, from the kernel's socket diagnostics: one hash lookup per
// question instead of a walk over the whole table. nullopt when the kernel cannot be asked.
std::optional<bool> isSameUserByDiagnostics(const BrowserConnection& connection, std::uint32_t serverPid)
{
    SocketDiagnostics kernel;
    if (!kernel.isOpen())
        return std::nullopt;
    const auto serverPort = ntohs(connection.local_port);
    // no connection comes from 0.0.0.0:0, so this finds the port's listener, if any
    const auto listener = kernel.find(connection.local_address, serverPort, 0, 0);
    if (!listener || listener->state != TCP_LISTEN_STATE ||
        socketInodes(serverPid).count(listener->inode) == 0)
        return kernel.answers() ? std::optional<bool>(false) : std::nullopt;
    const auto browser = kernel.find(connection.peer_address, ntohs(connection.peer_port),
                                     connection.local_address, serverPort);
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
        const auto table = parseTcpTable(process::readProcFile("/proc/net/tcp"));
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
