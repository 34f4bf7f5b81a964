#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace detector
{

// An IPv4 or IPv6 address as the kernel's socket diagnostics carry it: the address bytes as they
// are in a socket address, IPv4 in the first of the four words.
struct SocketAddress {
    bool ipv6 = false;
    std::array<std::uint32_t, 4> words{};
};

// One TCP socket as the kernel's socket diagnostics report it. Ports in host byte order.
struct DiagnosedSocket {
    std::uint32_t localPort = 0;
    std::uint32_t remotePort = 0;
    unsigned state = 0; // 0x0A listening, 0x01 established (the kernel's TCP states)
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};

// Asks the kernel about single IPv4 and IPv6 TCP sockets through the socket-diagnostics netlink interface:
// each question is one hash lookup, where reading /proc/net/tcp walks every bucket of the table.
class SocketDiagnostics
{
  public:
    // isOpen() tells whether the netlink socket could be made.
    SocketDiagnostics();
    ~SocketDiagnostics();
    SocketDiagnostics(const SocketDiagnostics&) = delete;
    SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;

    bool isOpen() const { return fd_ != -1; }

    // The socket the kernel would deliver a segment from remoteIp:remotePort to localIp:localPort
    // to: the connection with exactly these ends, else a socket listening on the local end (so a
    // remote end of 0.0.0.0:0 finds the listener of a port). Addresses in network byte order,
    // ports in host byte order. nullopt when there is none or the kernel cannot be asked.
    std::optional<DiagnosedSocket> find(std::uint32_t localIp, std::uint16_t localPort,
                                        std::uint32_t remoteIp, std::uint16_t remotePort);
    // The same for addresses of either family; both ends are of the local end's family.
    std::optional<DiagnosedSocket> find(const SocketAddress& local, std::uint16_t localPort,
                                        const SocketAddress& remote, std::uint16_t remotePort);

    // True when the kernel answers questions about TCP sockets at all (its TCP diagnostics may be
    // a module that is not there); tells "no such socket" from "cannot be asked".
    bool answers();

  private:
    // Sends one request and reads its answer; false when the exchange itself failed.
    bool exchange(const void* request, std::size_t size, std::optional<DiagnosedSocket>* found, int* error);

    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

} // namespace detector
