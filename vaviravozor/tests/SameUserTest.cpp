#include "vaviravozor/front/SameUser.h"
#include "vaviravozor/front/SocketDiagnostics.h"

#include "LocalSocket.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace
{

// Lines in the kernel's format: a server of uid 1000 listening on 127.0.0.1:1113 (inode 500) and on
// 0.0.0.0:8080 (inode 501), a browser connection of uid 1001 from port 40000 and the server's end.
constexpr char TABLE[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:0459 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 500 1 0 100 "
    "0 0 10 0\n"
    "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 501 1 0 100 "
    "0 0 10 0\n"
    "   2: 0100007F:9C40 0100007F:0459 01 00000000:00000000 00:00000000 00000000  1001        0 502 1 0 20 4 "
    "30 10 -1\n"
    "   3: 0100007F:0459 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 503 1 0 20 4 "
    "30 10 -1\n"
    "   4: not a socket line\n";

// A socket listening on the first free port of the server's range.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener()
    {
        for (std::uint16_t candidate = 1111; candidate <= 1211; ++candidate) {
            fd = local_socket::listen(candidate, 8);
            if (fd != -1) {
                port = candidate;
                return;
            }
        }
    }
    ~Listener()
    {
        if (fd != -1)
            ::close(fd);
    }
};

} // namespace

TEST(SameUser, SocketTableLinesAreRead)
{
    const auto table = detector::parseTcpTable(TABLE);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].localPort, 1113u);
    EXPECT_EQ(table[0].state, 0x0Au);
    EXPECT_EQ(table[0].inode, 500u);
    EXPECT_EQ(table[2].uid, 1001u);
    EXPECT_EQ(table[2].remotePort, 1113u);
}

TEST(SameUser, ServerPortAndConnectionOwnerComeFromTheTable)
{
    const auto table = detector::parseTcpTable(TABLE);
    EXPECT_EQ(detector::serverListeningPort(table, {500, 501}), std::optional<std::uint32_t>(1113));
    // 8080 is outside the server's range
    EXPECT_EQ(detector::serverListeningPort(table, {501}), std::nullopt);
    EXPECT_EQ(detector::serverListeningPort(table, {}), std::nullopt);
    // the browser's end, not the server's end of the same connection
    EXPECT_EQ(detector::connectionOwner(table, 40000, 1113), std::optional<std::uint32_t>(1001));
    EXPECT_EQ(detector::connectionOwner(table, 40001, 1113), std::nullopt);
    EXPECT_EQ(detector::connectionOwner(table, 40000, 1112), std::nullopt);
}

TEST(SameUser, PortZeroIsAcceptedWithoutLooking)
{
    EXPECT_TRUE(detector::isSameUser(0, 0));
}

// Both ways of answering (kernel diagnostics and the socket table) must agree with the expectation.
void expectSameUser(std::uint16_t browserPort, std::uint32_t serverPid, bool expected, const char* situation)
{
    EXPECT_EQ(detector::isSameUser(browserPort, serverPid), expected) << situation;
    EXPECT_EQ(detector::isSameUserFromTable(browserPort, serverPid), expected)
        << situation << " (socket table)";
}

TEST(SameUser, LiveConnectionsOfThisUserAndOfAnother)
{
    Listener server;
    ASSERT_NE(server.fd, -1) << "no free port in 1111-1211";
    const auto self = static_cast<std::uint32_t>(::getpid());

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t browserPort = local_socket::connect(client, server.port);
    ASSERT_NE(browserPort, 0);
    expectSameUser(browserPort, self, true, "this user's connection");
    // a port in host byte order names another connection
    if (ntohs(browserPort) != browserPort)
        expectSameUser(ntohs(browserPort), self, false, "port in the wrong byte order");
    // a process without the listening socket is no server
    expectSameUser(browserPort, 1, false, "process 1 as the server");
    expectSameUser(browserPort, 0, false, "no server process");
    // the server's own end of the connection is not a browser
    sockaddr_in serverEnd{};
    socklen_t length = sizeof serverEnd;
    const int accepted = ::accept(server.fd, nullptr, nullptr);
    ASSERT_NE(accepted, -1);
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&serverEnd), &length);
    expectSameUser(serverEnd.sin_port, self, false, "the server's end");
    ::close(accepted);
    ::close(client);
    // a closed connection (in TIME_WAIT or gone) has no owner
    expectSameUser(browserPort, self, false, "closed connection");

    if (::geteuid() != 0 || ::getpwnam(testsupport::TEST_USER) == nullptr)
        return;
    // the browser of another user: its connection is made by a process of the test user
    int ports[2];
    ASSERT_EQ(::pipe(ports), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const passwd* user = ::getpwnam(testsupport::TEST_USER);
        if (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const std::uint16_t port = local_socket::connect(fd, server.port);
        [[maybe_unused]] auto written = ::write(ports[1], &port, sizeof port);
        ::pause(); // keeps the connection open until the test ends it
        ::_exit(0);
    }
    std::uint16_t otherPort = 0;
    ASSERT_EQ(::read(ports[0], &otherPort, sizeof otherPort), static_cast<ssize_t>(sizeof otherPort));
    ASSERT_NE(otherPort, 0);
    expectSameUser(otherPort, self, false, "another user's connection");
    ::close(ports[1]);
    ::close(ports[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The kernel's diagnostics report a live socket as the socket table does (an independent reading).
TEST(SocketDiagnostics, AgreesWithTheSocketTable)
{
    detector::SocketDiagnostics kernel;
    ASSERT_TRUE(kernel.isOpen());
    ASSERT_TRUE(kernel.answers());
    Listener server;
    ASSERT_NE(server.fd, -1) << "no free port in 1111-1211";
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t clientPort = ntohs(local_socket::connect(client, server.port));
    ASSERT_NE(clientPort, 0);
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

    const auto listener = kernel.find(loopback, server.port, 0, 0);
    ASSERT_TRUE(listener.has_value());
    struct stat listenerFile {
    };
    ASSERT_EQ(::fstat(server.fd, &listenerFile), 0);
    EXPECT_EQ(listener->inode, listenerFile.st_ino);
    EXPECT_EQ(listener->state, 0x0Au);
    EXPECT_EQ(listener->localPort, server.port);

    const auto connection = kernel.find(loopback, clientPort, loopback, server.port);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->state, 0x01u);
    EXPECT_EQ(connection->uid, ::geteuid());
    EXPECT_EQ(connection->remotePort, server.port);

    std::ifstream file("/proc/net/tcp");
    std::ostringstream text;
    text << file.rdbuf();
    bool listed = false;
    for (const auto& row : detector::parseTcpTable(text.str()))
        if (row.localPort == clientPort && row.remotePort == server.port) {
            listed = true;
            EXPECT_EQ(row.inode, connection->inode);
            EXPECT_EQ(row.uid, connection->uid);
            EXPECT_EQ(row.state, connection->state);
        }
    EXPECT_TRUE(listed);

    // no socket with these ends: neither a connection nor a listener of the local port
    EXPECT_FALSE(kernel.find(loopback, clientPort, loopback, server.port == 1211 ? 1210 : server.port + 1));
    ::close(client);
}
