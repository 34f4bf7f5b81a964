#pragma once

// Sockets on 127.0.0.1 for the tests that play the local server or the browser.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace local_socket
{

inline sockaddr_in address(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A socket listening on 127.0.0.1:port; -1 when the port is taken.
inline int listen(std::uint16_t port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return -1;
    // connections of an earlier server on the port may still linger in TIME_WAIT
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in local = address(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects fd to 127.0.0.1:port; the local port as the socket address holds it (network byte
// order), 0 when the connection failed.
inline std::uint16_t connect(int fd, std::uint16_t port)
{
    sockaddr_in peer = address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        return 0;
    socklen_t length = sizeof peer;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    return peer.sin_port;
}

} // namespace local_socket
