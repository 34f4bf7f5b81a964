#pragma once

// Sockets on 127.0.0.1 for the tests that play the local server or the browser.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vaviravozor/front/BrowserConnection.h"

#include <cstdint>

namespace local_socket
{

// An IPv4 connection's two ends as the server's module passes them.
inline orvex_browser_connection ends(std::uint32_t peerAddress, std::uint16_t peerPort,
                                     std::uint32_t localAddress, std::uint16_t localPort)
{
    orvex_browser_connection connection{};
    connection.peer_address = peerAddress;
    connection.peer_port = peerPort;
    connection.local_address = localAddress;
    connection.local_port = localPort;
    return connection;
}

inline sockaddr_in address(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

namespace detail
{

// A socket listening on the address; -1 when the address's port is taken or the address is missing.
template <typename Address> int listenOn(const Address& local, int backlog)
{
    const int family = reinterpret_cast<const sockaddr*>(&local)->sa_family;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return -1;
    // connections of an earlier server on the port may still linger in TIME_WAIT
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects fd to the address; the address then holds the socket's own end. False on failure.
template <typename Address> bool connectTo(int fd, Address& peer)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        return false;
    socklen_t length = sizeof peer;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    return true;
}

} // namespace detail

// A socket listening on 127.0.0.1:port; -1 when the port is taken.
inline int listen(std::uint16_t port, int backlog)
{
    return detail::listenOn(address(port), backlog);
}

// Connects fd to 127.0.0.1:port; the local port as the socket address holds it (network byte
// order), 0 when the connection failed.
inline std::uint16_t connect(int fd, std::uint16_t port)
{
    sockaddr_in peer = address(port);
    return detail::connectTo(fd, peer) ? peer.sin_port : 0;
}

} // namespace local_socket

namespace local_socket6
{

inline sockaddr_in6 address(std::uint16_t port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
}

// A socket listening on [::1]:port; -1 when the port is taken there or the system has no ::1.
inline int listen(std::uint16_t port, int backlog)
{
    return local_socket::detail::listenOn(address(port), backlog);
}

// Connects fd (an IPv6 socket) to [::1]:port; the local port in network byte order, 0 on failure.
inline std::uint16_t connect(int fd, std::uint16_t port)
{
    sockaddr_in6 peer = address(port);
    return local_socket::detail::connectTo(fd, peer) ? peer.sin6_port : 0;
}

} // namespace local_socket6
