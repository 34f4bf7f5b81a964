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

#include <cstring>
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

// The same in the kernel's IPv6 table (tcp6), on ::1: a listener of uid 1000 on port 1113 (inode 600)
// and a browser connection of uid 1001 from port 40000, whose ports match the IPv4 lines above.
constexpr char TABLE6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:0459 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 600 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:0459 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 602 1 0 20 4 30 10 -1\n";

detector::BrowserConnection loopback6Connection(std::uint16_t peerPort, std::uint16_t localPort)
{
    detector::BrowserConnection connection{};
    connection.ipv6 = 1;
    std::memcpy(connection.peer_address6, &in6addr_loopback, 16);
    std::memcpy(connection.local_address6, &in6addr_loopback, 16);
    connection.peer_port = peerPort;
    connection.local_port = localPort;
    return connection;
}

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
    EXPECT_TRUE(detector::listensOn(table, {500, 501}, 1113));
    EXPECT_FALSE(detector::listensOn(table, {501}, 1113));
    EXPECT_FALSE(detector::listensOn(table, {}, 1113));
    // an established connection is no listener
    EXPECT_FALSE(detector::listensOn(table, {503}, 1113));

    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const auto browser = local_socket::ends(loopback, htons(40000), loopback, htons(1113));
    EXPECT_EQ(detector::connectionOwner(table, browser), std::optional<std::uint32_t>(1001));
    // every one of the four values must match: another browser address with the same port (the
    // connection another user makes from 127.0.0.2), another port, another server end
    struct Case {
        const char* what;
        detector::BrowserConnection connection;
    };
    const Case others[] = {
        {"browser on 127.0.0.2",
         local_socket::ends(htonl(INADDR_LOOPBACK + 1), htons(40000), loopback, htons(1113))},
        {"another browser port", local_socket::ends(loopback, htons(40001), loopback, htons(1113))},
        {"another server port", local_socket::ends(loopback, htons(40000), loopback, htons(1112))},
        {"server end on 127.0.0.2",
         local_socket::ends(loopback, htons(40000), htonl(INADDR_LOOPBACK + 1), htons(1113))},
        {"ports in host byte order", local_socket::ends(loopback, 40000, loopback, 1113)},
    };
    for (const auto& other : others)
        EXPECT_EQ(detector::connectionOwner(table, other.connection), std::nullopt) << other.what;
    // the server's end of the same connection is not a browser
    EXPECT_EQ(
        detector::connectionOwner(table, local_socket::ends(loopback, htons(1113), loopback, htons(40000))),
        std::optional<std::uint32_t>(1000));
}

TEST(SameUser, IPv6SocketTableLinesNameTheirConnectionByAllFourValues)
{
    const auto table = detector::parseTcpTable(TABLE6);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE(table[0].ipv6);
    EXPECT_EQ(table[0].localPort, 1113u);
    EXPECT_EQ(table[0].inode, 600u);
    EXPECT_EQ(table[1].uid, 1001u);
    EXPECT_TRUE(detector::listensOn(table, {600}, 1113));

    EXPECT_EQ(detector::connectionOwner(table, loopback6Connection(htons(40000), htons(1113))),
              std::optional<std::uint32_t>(1001));
    // the IPv4 connection with the same ports is another connection
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(
        detector::connectionOwner(table, local_socket::ends(loopback, htons(40000), loopback, htons(1113))),
        std::nullopt);
    auto otherAddress = loopback6Connection(htons(40000), htons(1113));
    otherAddress.peer_address6[15] = 2; // ::2
    EXPECT_EQ(detector::connectionOwner(table, otherAddress), std::nullopt);
    // and an IPv6 connection is not looked up among the IPv4 lines
    EXPECT_EQ(detector::connectionOwner(detector::parseTcpTable(TABLE),
                                        loopback6Connection(htons(40000), htons(1113))),
              std::nullopt);
}

TEST(SameUser, NoConnectionIsAcceptedWithoutLooking)
{
    EXPECT_TRUE(detector::isSameUser(nullptr, 0));
    EXPECT_TRUE(detector::isSameUserFromTable(nullptr, 0));
}

namespace
{

// Both ways of answering (kernel diagnostics and the socket table) must agree with the expectation.
void expectSameUser(const detector::BrowserConnection& connection, std::uint32_t serverPid, bool expected,
                    const char* situation)
{
    EXPECT_EQ(detector::isSameUser(&connection, serverPid), expected) << situation;
    EXPECT_EQ(detector::isSameUserFromTable(&connection, serverPid), expected)
        << situation << " (socket table)";
}

// Both ends of a connected socket as the server sees them: the peer is the socket's own end.
detector::BrowserConnection endsOf(int client)
{
    sockaddr_in own{}, server{};
    socklen_t length = sizeof own;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    length = sizeof server;
    ::getpeername(client, reinterpret_cast<sockaddr*>(&server), &length);
    return local_socket::ends(own.sin_addr.s_addr, own.sin_port, server.sin_addr.s_addr, server.sin_port);
}

// A socket bound to 127.0.0.2:port (host byte order, 0 for any) and connected to 127.0.0.1:server.
int connectFromSecondLoopback(std::uint16_t port, std::uint16_t server)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    own.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
        local_socket::connect(fd, server) == 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(SameUser, LiveConnectionsOfThisUserAndOfAnother)
{
    Listener server;
    ASSERT_NE(server.fd, -1) << "no free port in 1111-1211";
    const auto self = static_cast<std::uint32_t>(::getpid());

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(local_socket::connect(client, server.port), 0);
    const auto browser = endsOf(client);
    expectSameUser(browser, self, true, "this user's connection");
    // a port in host byte order names another connection
    if (ntohs(browser.peer_port) != browser.peer_port) {
        auto swapped = browser;
        swapped.peer_port = ntohs(browser.peer_port);
        expectSameUser(swapped, self, false, "port in the wrong byte order");
    }
    // a process without the listening socket is no server
    expectSameUser(browser, 1, false, "process 1 as the server");
    expectSameUser(browser, 0, false, "no server process");
    // the server's own end of the connection is not a browser
    const int accepted = ::accept(server.fd, nullptr, nullptr);
    ASSERT_NE(accepted, -1);
    expectSameUser(endsOf(accepted), self, false, "the server's end");
    // a connection that is not IPv4 reaches the front as zeros
    expectSameUser(detector::BrowserConnection{}, self, false, "no addresses");

    // this user's own connection from 127.0.0.2 is refused too: only 127.0.0.1 is a browser's
    const int second = connectFromSecondLoopback(0, server.port);
    ASSERT_NE(second, -1);
    expectSameUser(endsOf(second), self, false, "this user's connection from 127.0.0.2");
    ::close(second);

    if (::geteuid() == 0 && ::getpwnam(testsupport::TEST_USER) != nullptr) {
        // Another user connects from 127.0.0.2 with the very source port of this user's open
        // connection: looked up by the port alone, it would be taken for this user's.
        int ports[2];
        ASSERT_EQ(::pipe(ports), 0);
        const std::uint16_t stolenPort = ntohs(browser.peer_port);
        testsupport::TestChild child;
        if (child.inChild()) {
            const passwd* user = ::getpwnam(testsupport::TEST_USER);
            if (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
                ::_exit(1);
            child.dieWithTest();
            const int fd = connectFromSecondLoopback(stolenPort, server.port);
            const auto ends = fd == -1 ? detector::BrowserConnection{} : endsOf(fd);
            [[maybe_unused]] auto written = ::write(ports[1], &ends, sizeof ends);
            ::pause(); // keeps the connection open until the test ends it
            ::_exit(0);
        }
        detector::BrowserConnection spoof{};
        ASSERT_EQ(::read(ports[0], &spoof, sizeof spoof), static_cast<ssize_t>(sizeof spoof));
        ASSERT_EQ(spoof.peer_port, browser.peer_port);
        expectSameUser(spoof, self, false, "another user from 127.0.0.2 with this user's source port");
        // and another user's plain connection from 127.0.0.1
        testsupport::TestChild plain;
        if (plain.inChild()) {
            const passwd* user = ::getpwnam(testsupport::TEST_USER);
            if (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
                ::_exit(1);
            plain.dieWithTest();
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const auto ends =
                local_socket::connect(fd, server.port) == 0 ? detector::BrowserConnection{} : endsOf(fd);
            [[maybe_unused]] auto written = ::write(ports[1], &ends, sizeof ends);
            ::pause();
            ::_exit(0);
        }
        detector::BrowserConnection other{};
        ASSERT_EQ(::read(ports[0], &other, sizeof other), static_cast<ssize_t>(sizeof other));
        ASSERT_NE(other.peer_port, 0);
        expectSameUser(other, self, false, "another user's connection");
        // the genuine connection still passes while the others are open
        expectSameUser(browser, self, true, "this user's connection beside the others");
        ::close(ports[1]);
        ::close(ports[0]);
        child.end();
        plain.end();
    }

    ::close(accepted);
    ::close(client);
    // a closed connection (in TIME_WAIT or gone) has no owner
    expectSameUser(browser, self, false, "closed connection");
}

namespace
{

// Both ends of a connected IPv6 socket as the server sees them.
detector::BrowserConnection endsOf6(int client)
{
    sockaddr_in6 own{}, server{};
    socklen_t length = sizeof own;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    length = sizeof server;
    ::getpeername(client, reinterpret_cast<sockaddr*>(&server), &length);
    detector::BrowserConnection connection{};
    connection.ipv6 = 1;
    std::memcpy(connection.peer_address6, own.sin6_addr.s6_addr, 16);
    connection.peer_port = own.sin6_port;
    std::memcpy(connection.local_address6, server.sin6_addr.s6_addr, 16);
    connection.local_port = server.sin6_port;
    return connection;
}

} // namespace

// Browsers reach the server's name on ::1 first: a connection there is checked as one on 127.0.0.1.
TEST(SameUser, LiveIPv6ConnectionsOfThisUserAndOfAnother)
{
    int listener = -1;
    std::uint16_t port = 0;
    for (std::uint16_t candidate = 1111; candidate <= 1211 && listener == -1; ++candidate)
        if ((listener = local_socket6::listen(candidate, 8)) != -1)
            port = candidate;
    if (listener == -1)
        GTEST_SKIP() << "no IPv6 loopback, or no free port in 1111-1211 on it";
    const auto self = static_cast<std::uint32_t>(::getpid());

    const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(local_socket6::connect(client, port), 0);
    const auto browser = endsOf6(client);
    expectSameUser(browser, self, true, "this user's IPv6 connection");
    expectSameUser(browser, 1, false, "process 1 as the IPv6 server");

    // the same ends, each of them changed: never this user's connection
    struct Case {
        const char* what;
        void (*change)(detector::BrowserConnection&);
    };
    const Case changes[] = {
        {"browser end not ::1", [](detector::BrowserConnection& c) { c.peer_address6[0] = 0xFE; }},
        {"server end not ::1", [](detector::BrowserConnection& c) { c.local_address6[15] = 0; }},
        {"an IPv4 address beside the IPv6 ones", [](detector::BrowserConnection& c) { c.peer_address = 1; }},
        {"the IPv4 form of the connection", [](detector::BrowserConnection& c) { c.ipv6 = 0; }},
        {"another browser port", [](detector::BrowserConnection& c) { c.peer_port ^= 0x0100; }},
    };
    for (const auto& change : changes) {
        auto changed = browser;
        change.change(changed);
        expectSameUser(changed, self, false, change.what);
    }

    if (::geteuid() == 0 && ::getpwnam(testsupport::TEST_USER) != nullptr) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        testsupport::TestChild other;
        if (other.inChild()) {
            const passwd* user = ::getpwnam(testsupport::TEST_USER);
            if (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
                ::_exit(1);
            other.dieWithTest();
            const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            const auto connection =
                local_socket6::connect(fd, port) == 0 ? detector::BrowserConnection{} : endsOf6(fd);
            [[maybe_unused]] auto written = ::write(ends[1], &connection, sizeof connection);
            ::pause();
            ::_exit(0);
        }
        detector::BrowserConnection foreign{};
        ASSERT_EQ(::read(ends[0], &foreign, sizeof foreign), static_cast<ssize_t>(sizeof foreign));
        ASSERT_NE(foreign.peer_port, 0);
        expectSameUser(foreign, self, false, "another user's IPv6 connection");
        expectSameUser(browser, self, true, "this user's IPv6 connection beside it");
        other.end();
        ::close(ends[0]);
        ::close(ends[1]);
    }
    ::close(client);
    ::close(listener);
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
