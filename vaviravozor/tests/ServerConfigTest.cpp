/*
 * Tests the check of nginx.conf against its shipped form, the choice of a free port from 1111 to
 * 1211, and the search for workers left without a master. The fixture gives each of its tests a
 * fresh installation with the shipped configuration and clears any earlier port choice. A port
 * test occupies ports with listening sockets, calls setPort, then reads the port back from the
 * file on disk. That order matters, because setPort selects once per process until
 * resetPortSelection is called. The tests without the fixture work on strings and process lists in
 * memory.
 */
#include "vaviravozor/front/ServerConfig.h"

#include "LocalSocket.h"
#include "TestInstallation.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace
{

std::string shippedConfig()
{
    const auto bytes = testsupport::readBytes(ORVEX_SHIPPED_NGINX_CONF);
    return std::string(bytes.begin(), bytes.end());
}

// Replaces the first occurrence only and works on its own copy, so calls can be nested and the
// caller's text stays as it was. If the text to replace is missing, the test fails and
// std::string::replace then throws std::out_of_range, so no test goes on with an unaltered text.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Holds listening sockets on 127.0.0.1 for the test's duration.
class PortHolder
{
  public:
    // Returns false and keeps nothing when the port cannot be listened on. A held socket stays
    // open until the holder is destroyed, so one holder can occupy many ports.
    bool hold(std::uint16_t port)
    {
        const int fd = local_socket::listen(port, 1);
        if (fd == -1)
            return false;
        fds_.push_back(fd);
        return true;
    }
    ~PortHolder()
    {
        for (int fd : fds_)
            ::close(fd);
    }

  private:
    std::vector<int> fds_;
};

// A fixed port that something else holds (the user's own local server) leaves these tests nothing
// to check; run as root, the tests have the ports to themselves (PrivateNetwork.cpp).
#define HOLD_OR_SKIP(holder, port)                                                                           \
    if (!(holder).hold(port))                                                                                \
    GTEST_SKIP() << "port " << (port) << " is taken (a local server runs?); as root the tests get a "        \
                 << "private network where it is free"

class ServerConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        server_config::resetPortSelection();
        testsupport::writeText(installation / "conf/nginx.conf", shippedConfig());
        // no core library: automatic port selection keeps its default (on)
        std::filesystem::remove(installation / "libORVEXSigner.so");
    }
    void TearDown() override { server_config::resetPortSelection(); }

    std::string configPort()
    {
        const auto bytes = testsupport::readBytes(installation / "conf/nginx.conf");
        return server_config::nginxPort(std::string(bytes.begin(), bytes.end()));
    }

    // GoogleTest builds a new fixture object for each test, so this exists before SetUp writes
    // into it.
    TestInstallation installation;
};

} // namespace

TEST_F(ServerConfigTest, ShippedConfigurationPassesWithAnyLogLevelAndPort)
{
    const std::string path = installation / "conf/nginx.conf";
    EXPECT_EQ(server_config::checkConfig(path), nullptr);

    const std::string shipped = shippedConfig();
    testsupport::writeText(path, replaced(replaced(shipped, "error_log logs/error.log error;",
                                                   "error_log logs/error.log debug;"),
                                          "127.0.0.1:1111", "127.0.0.1:1187"));
    EXPECT_EQ(server_config::checkConfig(path), nullptr);

    // the IPv6 loopback's port follows the other one; its line may be commented out (no IPv6)
    testsupport::writeText(
        path, replaced(replaced(shipped, "127.0.0.1:1111", "127.0.0.1:1187"), "[::1]:1111", "[::1]:1187"));
    EXPECT_EQ(server_config::checkConfig(path), nullptr);
    testsupport::writeText(path, replaced(shipped, "listen [::1]:1111", "#listen [::1]:1111"));
    EXPECT_EQ(server_config::checkConfig(path), nullptr);

    // Each pair is applied to the shipped text on its own, so a failure points at one edit. The
    // rejected listen addresses differ in the host, not the port, and the [::1] line may carry one
    // # but not two, nor be absent.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"worker_processes 2;", "worker_processes 3;"},
             {"orvex_signer;", "root /;"},
             {"127.0.0.1:1111 ssl", "0.0.0.0:1111 ssl"},
             {"[::1]:1111 ssl", "[::]:1111 ssl"},
             {"listen [::1]:1111 ssl;", ""},
             {"listen [::1]:1111 ssl;", "##listen [::1]:1111 ssl;"},
             {"ssl_protocols", "ssl_protocols SSLv3"}}) {
        testsupport::writeText(path, replaced(shipped, from, to));
        ASSERT_NE(server_config::checkConfig(path), nullptr) << to;
        EXPECT_STREQ(server_config::checkConfig(path), "Check nginx config hash check failed") << to;
    }
}

TEST_F(ServerConfigTest, MissingMarkersAndFilesAreReportedByTheirErrors)
{
    const std::string path = installation / "conf/nginx.conf";
    testsupport::writeText(path,
                           replaced(shippedConfig(), "error_log logs/error.log", "error_log logs/other.log"));
    const std::string outOfRange = server_config::checkConfig(path);
    EXPECT_NE(outOfRange, "Check nginx config hash check failed");
    // Without the marker the result is an exception's text rather than the hash message: libstdc++
    // names substr in the std::out_of_range it throws for a start position past the end.
    EXPECT_NE(outOfRange.find("substr"), std::string::npos) << outOfRange;

    EXPECT_NE(server_config::checkConfig(installation / "conf/missing.conf"), nullptr);
}

TEST(ServerConfig, PortIsReadAndReplaced)
{
    EXPECT_EQ(server_config::nginxPort("listen 127.0.0.1:1111;"), "1111");
    EXPECT_EQ(server_config::nginxPort("listen 127.0.0.1:11"), "11");
    EXPECT_THROW(server_config::nginxPort("listen 0.0.0.0:1111;"), std::runtime_error);

    const std::string config = "# 1112 first\nlisten 127.0.0.1:1112 ssl;\n";
    const std::vector<std::uint8_t> bytes(config.begin(), config.end());
    EXPECT_EQ(server_config::changePort(bytes, nullptr), bytes);
    // the first occurrence of the old port text is the one replaced, as the shipped layout has it
    const auto changed = server_config::changePort(bytes, "1150");
    EXPECT_EQ(std::string(changed.begin(), changed.end()), "# 1150 first\nlisten 127.0.0.1:1112 ssl;\n");

    // the IPv6 loopback's line takes the same port, also while it is commented out
    for (const std::string six : {"listen [::1]:1112 ssl;\n", "#listen [::1]:1112 ssl;\n"}) {
        const std::string both = "listen 127.0.0.1:1112 ssl;\n" + six;
        const auto moved =
            server_config::changePort(std::vector<std::uint8_t>(both.begin(), both.end()), "1150");
        std::string expected = both;
        expected.replace(expected.find("1112"), 4, "1150");
        // The first replacement has already turned the first 1112 into 1150, so the same search
        // now finds the 1112 on the [::1] line.
        expected.replace(expected.find("1112"), 4, "1150");
        EXPECT_EQ(std::string(moved.begin(), moved.end()), expected);
    }
}

TEST_F(ServerConfigTest, SelectionWritesTheFirstFreePortOnce)
{
    PortHolder taken;
    HOLD_OR_SKIP(taken, 1111);
    HOLD_OR_SKIP(taken, 1112);
    if (!server_config::isPortFree(1113))
        GTEST_SKIP() << "port 1113 is taken; as root the tests get a private network where it is free";
    EXPECT_FALSE(server_config::isPortFree(1111));
    server_config::setPort();
    EXPECT_EQ(configPort(), "1113");

    // once set, the process does not select again
    testsupport::writeText(installation / "conf/nginx.conf", shippedConfig());
    // The file says 1111 again while 1111 and 1112 are still held, so a second selection would not
    // leave it there. Reading 1111 afterwards shows that this call did nothing.
    server_config::setPort();
    EXPECT_EQ(configPort(), "1111");
}

// Browsers try ::1 first: a port that another program holds there only is not free, or the browser
// would reach that program.
TEST_F(ServerConfigTest, APortHeldOnTheIPv6LoopbackIsNotFree)
{
    const int held = local_socket6::listen(1111, 1);
    if (held == -1)
        GTEST_SKIP() << "no IPv6 loopback here, or [::1]:1111 is taken";
    // Closes the socket on every return from the test, including the one inside GTEST_SKIP below.
    // The int is on the heap only because unique_ptr needs a pointer to own.
    const std::unique_ptr<int, void (*)(int*)> closeHeld(new int(held), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    if (!server_config::isPortFree(1112) ||
        server_config::tryLoopbackBind(false, 1111) != server_config::LoopbackBind::FREE)
        GTEST_SKIP() << "127.0.0.1:1111 or port 1112 is taken; as root the tests get a private network";
    EXPECT_EQ(server_config::tryLoopbackBind(true, 1111), server_config::LoopbackBind::TAKEN);
    EXPECT_FALSE(server_config::isPortFree(1111));
    server_config::setPort();
    EXPECT_EQ(configPort(), "1112");
    const auto bytes = testsupport::readBytes(installation / "conf/nginx.conf");
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("listen [::1]:1112 ssl;"), std::string::npos);
}

// Where the system has no IPv6 loopback, 127.0.0.1 alone decides (run as root, in the tests' own
// network, where the loopback's IPv6 can be switched off).
TEST_F(ServerConfigTest, WithoutAnIPv6LoopbackTheIPv4OneDecides)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching IPv6 off needs root and the tests' own network";
    const char* switchPath = "/proc/sys/net/ipv6/conf/lo/disable_ipv6";
    if (!std::filesystem::exists(switchPath))
        GTEST_SKIP() << "no IPv6 here at all";
    // From here on the loopback has no ::1 address, so a bind there fails for lack of an address,
    // not because the port is in use. The two results must stay apart: counted as taken, this one
    // would make every port look busy.
    testsupport::writeText(switchPath, "1");
    EXPECT_EQ(server_config::tryLoopbackBind(true, 1111), server_config::LoopbackBind::NO_ADDRESS);
    EXPECT_TRUE(server_config::isPortFree(1111));
    {
        PortHolder taken;
        ASSERT_TRUE(taken.hold(1111));
        EXPECT_FALSE(server_config::isPortFree(1111));
    }
    // The switch acts on the whole loopback interface, not on this test's sockets alone, so it is
    // turned back before other tests need ::1.
    testsupport::writeText(switchPath, "0");
    EXPECT_EQ(server_config::tryLoopbackBind(true, 1111), server_config::LoopbackBind::FREE);
}

TEST_F(ServerConfigTest, EveryPortBusyLeavesTheConfigurationAlone)
{
    PortHolder taken;
    // A port that cannot be held is acceptable as long as isPortFree refuses it too; either way
    // none of the 101 ports is left to choose.
    for (std::uint16_t port = 1111; port <= 1211; ++port)
        if (!taken.hold(port)) {
            ASSERT_FALSE(server_config::isPortFree(port)) << port;
        }
    const auto before = testsupport::readBytes(installation / "conf/nginx.conf");
    server_config::setPort();
    EXPECT_EQ(testsupport::readBytes(installation / "conf/nginx.conf"), before);
}

TEST_F(ServerConfigTest, AnExecutableUpgradeInProgressStopsSelection)
{
    PortHolder taken;
    // 1111 has to be busy, otherwise the port would stay 1111 with or without the .oldbin file and
    // the test would show nothing.
    HOLD_OR_SKIP(taken, 1111);
    testsupport::writeText(installation / "nginx.pid.oldbin", "1");
    server_config::setPort();
    EXPECT_EQ(configPort(), "1111");
    std::filesystem::remove(installation / "nginx.pid.oldbin");
    // 1111 is still held and the .oldbin file is gone, so a selection now would look for another
    // port. The stopped attempt counts as the process's one selection.
    server_config::setPort(); // not repeated
    EXPECT_EQ(configPort(), "1111");
}

TEST_F(ServerConfigTest, OldWorkerCheckReportsThroughTheCallback)
{
    std::vector<std::string> messages;
    const auto log = [&messages](const char* message) { messages.emplace_back(message); };
    testsupport::writeText(installation / "nginx.pid.oldbin", "1");
    server_config::checkOldNginxProcess(log);
    EXPECT_FALSE(std::filesystem::exists(installation / "nginx.pid.oldbin"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Check old nginx process is successful");

    std::filesystem::remove(installation / "nginx.pid");
    server_config::checkOldNginxProcess(log);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1], "Check old nginx process is successful");
    EXPECT_FALSE(messages[1].empty());
}

TEST_F(ServerConfigTest, ClientPropertyFallsBackToItsDefaultWithoutTheCoreLibrary)
{
    EXPECT_TRUE(server_config::checkClientProperty("qs_port_autoselect", true));
    EXPECT_FALSE(server_config::checkClientProperty("qs_port_autoselect", false));
    server_config::setClientProperties({{"qs_port_autoselect", false}});
}

TEST(OldWorkers, OnlyWorkersWhoseMasterIsGoneAreEnded)
{
    const std::wstring server = L"ORVEXSignerHost";
    const std::string masterTitle = "nginx: master process /x/bin/ORVEXSignerHost -p /x/ -c conf/nginx.conf";
    const std::string workerTitle = "nginx: worker process";
    auto process = [](std::wstring name, std::uint32_t pid, std::uint32_t ppid, std::string title,
                      bool zombie = false) {
        return process::Info{std::move(name), pid, ppid, std::move(title), zombie};
    };
    const std::vector<process::Info> table{
        process(L"systemd", 1, 0, "/sbin/init"),
        process(L"bash", 50, 1, "bash"),
        process(server, 100, 1, masterTitle),   // the master in nginx.pid
        process(server, 101, 100, workerTitle), // its workers
        process(server, 102, 100, workerTitle),
        process(server, 103, 100, "nginx: cache manager process"),
        process(server, 200, 1, masterTitle),   // an old master that was told to quit
        process(server, 201, 200, workerTitle), // its worker may still answer the update
        process(server, 301, 1, workerTitle),   // orphaned old workers
        process(server, 302, 50, workerTitle),  // (reparented to a subreaper)
        process(server, 303, 1, workerTitle, true),
        process(server, 400, 1, masterTitle, true), // a master that has ended but is not reaped
        process(server, 401, 400, workerTitle),
        process(server, 500, 1, masterTitle), // another user's server
        process(server, 501, 500, workerTitle),
        process(server, 502, 1, workerTitle),
        process(server, 600, 50, workerTitle + " (renamed)"), // a title that does not end as a worker's
        process(L"nginx", 700, 1, workerTitle),               // another program's worker
        process(server, 800, 1, ""),                          // a master that is starting: no title yet
        process(server, 801, 800, workerTitle),               // (its worker is no orphan)
    };
    const auto isOurs = [](std::uint32_t pid) { return pid < 500 || pid >= 600; };
    // 301 and 302 have parents that are not the server program, and the parent of 401 is a zombie,
    // which no longer counts as a master. 801 is spared because its parent 800 is a server process
    // whose title is still empty. 502 has no master either, but isOurs excludes it.
    EXPECT_EQ(server_config::orphanedWorkers(table, 100, isOurs),
              (std::vector<std::uint32_t>{301, 302, 401}));
    // with no master of ours left, every worker of ours is an orphan
    const auto onlyOrphans = [](std::uint32_t pid) { return pid != 100 && pid != 200 && pid < 400; };
    // Here 100 and 200 are not ours, so they no longer protect 101, 102 and 201. 103 stays out
    // because its title is not a worker's, 303 because it is a zombie, and 401 because the filter
    // ends below 400.
    EXPECT_EQ(server_config::orphanedWorkers(table, 9999, onlyOrphans),
              (std::vector<std::uint32_t>{101, 102, 201, 301, 302}));
}
