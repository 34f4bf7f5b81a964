#include "base/system/TcpConnections.h"
#include "base/system/DetectorErrors.h"
#include "base/system/IpConversion.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(TcpConnectionsTest, ParsesListingLines)
{
    const auto listening = detector::parseTcpConnectionInfo(
        "nginx     812   user    6u  IPv4 0x1234      0t0  TCP 127.0.0.1:1111 (LISTEN)");
    EXPECT_EQ(listening.pid, 812u);
    EXPECT_EQ(listening.state, "LISTEN");
    EXPECT_EQ(listening.localIp, conv::stringToIp("127.0.0.1"));
    EXPECT_EQ(listening.localPort, 1111u);
    EXPECT_EQ(listening.remoteIp, 0u);
    EXPECT_EQ(listening.remotePort, 0u);
    EXPECT_EQ(listening.toString(), "LISTEN,127.0.0.1,1111,,0");

    const auto established = detector::parseTcpConnectionInfo(
        "firefox 4242 user 55u IPv4 99 0t0 TCP 127.0.0.1:50412->10.1.2.3:1111 (ESTABLISHED)");
    EXPECT_EQ(established.state, "ESTABLISHED");
    EXPECT_EQ(established.localPort, 50412u);
    EXPECT_EQ(established.remoteIp, conv::stringToIp("10.1.2.3"));
    EXPECT_EQ(established.remotePort, 1111u);
    EXPECT_EQ(established.toString(), "ESTABLISHED,127.0.0.1,50412,10.1.2.3,1111");

    const auto wildcard = detector::parseTcpConnectionInfo("sshd 1 root 3u IPv4 7 0t0 TCP *:22 (LISTEN)");
    EXPECT_EQ(wildcard.localIp, 0u);
    EXPECT_EQ(wildcard.localPort, 22u);

    for (const char* unreadable : {
             "sshd 1 root 3u IPv4 7 0t0 TCP *:22",                // 9 fields
             "sshd 1 root 3u IPv4 7 0t0 TCP *:22 (LISTEN) extra", // 11 fields
             "sshd 1 root 3u IPv6 7 0t0 TCP [::1]:22 (LISTEN)",   // bracketed IPv6
             "sshd x root 3u IPv4 7 0t0 TCP *:22 (LISTEN)",       // pid not a number
         })
        EXPECT_THROW(detector::parseTcpConnectionInfo(unreadable), std::exception) << unreadable;
}

TEST(TcpConnectionsTest, FindsOwnListeningSocket)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint32_t port = ntohs(address.sin_port);
    const auto pid = static_cast<std::uint32_t>(::getpid());

    bool found = false;
    for (const auto& connection : detector::tcpConnections()) {
        if (connection.pid == pid && connection.localPort == port) {
            found = true;
            EXPECT_EQ(connection.toString(), "LISTEN,127.0.0.1," + std::to_string(port) + ",,0");
        }
    }
    EXPECT_TRUE(found) << "port " << port << " of pid " << pid << " not in the listing";
    EXPECT_EQ(detector::getTcpConnectionByPid(pid).localPort, port);
    ::close(server);

    EXPECT_THROW(detector::getTcpConnectionByPid(0), detector::ConnectionNotFound);
}
