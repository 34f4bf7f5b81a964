// The facts of this machine, checked against what the system set up by the test holds: a network
// namespace with a veth pair, a mount namespace with its own resolv.conf, a virtual display. The facts
// are read as the unprivileged test user; only the set-up runs as root.
#include "base/fs/tests/TestSupport.h"
#include "commands/detector/FingerprintParts.h"
#include "commands/detector/LinuxSystemFacts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

// The tests change DISPLAY, the network and resolv.conf after this object is built and expect each
// change to show, so it must not keep what it read earlier.
const detector::LinuxSystemFacts facts;

// Runs setup as root in a child with new namespaces, then body as the test user inside them.
int inNamespaces(int flags, const std::function<bool()>& setup, const std::function<bool()>& body)
{
    // unshare changes the calling process for good, so it is called in a child and the test
    // process keeps its own network and mounts for the next test.
    const pid_t child = ::fork();
    if (child == 0) {
        // The exit codes tell the failed step apart: 210 for unshare, 211 for the set-up.
        if (::unshare(flags) != 0)
            ::_exit(210);
        if (!setup())
            ::_exit(211);
        ::_exit(testsupport::runAsTestUser([&] { return body() && !::testing::Test::HasFailure(); }));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status; 212 stands for it, so a crash in body cannot
    // pass for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 212;
}

class LinuxFacts : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_REQUIRE_ROOT_FOR_TEST_USER(); }
};

TEST_F(LinuxFacts, VethPairGivesTheUpInterfaceOnly)
{
    const auto setup = [] {
        // dfp0 is up and dfp1 stays down. Each end has its own address and MTU, so a value taken
        // from the wrong end would show as ...02 or 1300.
        return testsupport::run("ip link add dfp0 type veth peer name dfp1 && "
                                "ip link set dfp0 address 02:00:00:00:00:01 mtu 1400 up && "
                                "ip link set dfp1 address 02:00:00:00:00:02 mtu 1300")
                   .status == 0;
    };
    const auto body = [] {
        EXPECT_EQ(detector::getNetworkAdapterInfo(facts), "{'MAC1':'020000000001'}, {'MTU1':'1400'}");
        EXPECT_EQ(facts.macs(), std::vector<std::string>{"020000000001"});
        // No interface has the number 9999; the failure comes back as an errno in the result, not
        // as an exception.
        EXPECT_EQ(facts.mtu(9999).error, ENXIO);
        return true;
    };
    // The veth pair goes away with the namespace when the child ends, so there is nothing to take
    // down.
    EXPECT_EQ(inNamespaces(CLONE_NEWNET, setup, body), 0);
}

TEST_F(LinuxFacts, EmptyNetworkNamespaceHasNoAdapters)
{
    // A new network namespace holds just a loopback interface that is down. Having no adapter is
    // expected to give empty text, not an error entry.
    const auto body = [] {
        EXPECT_EQ(detector::getNetworkAdapterInfo(facts), "");
        EXPECT_EQ(facts.localIp(), "");
        return true;
    };
    EXPECT_EQ(inNamespaces(CLONE_NEWNET, [] { return true; }, body), 0);
}

TEST_F(LinuxFacts, NameServersFromResolvConf)
{
    struct Case {
        const char* conf;
        const char* entries;
    };
    const Case cases[] = {
        {"nameserver 10.1.2.3\n", "{'DNS0':'10.1.2.3'}, {'DNS1':'0.0.0.0'}"},
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\n",
         "{'DNS0':'10.0.0.1'}, {'DNS1':'10.0.0.2'}, {'DNS2':'10.0.0.3'}, {'DNS3':'0.0.0.0'}"},
        {"search example\n", "{'DNS0':'127.0.0.1'}, {'DNS1':'0.0.0.0'}"},
        {"nameserver ::1\nnameserver 10.0.0.1\n", "{'DNS0':'0.0.0.0'}, {'DNS1':'10.0.0.1'}, {'DNS2':'0.0.0.0'}"},
    };
    const std::string conf = std::filesystem::temp_directory_path() / ("dfp-resolv-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        // Root writes the file but the test user reads it, so its mode is set to 0644 whatever the
        // umask is.
        testsupport::writeText(conf, c.conf);
        ::chmod(conf.c_str(), 0644);
        // The tree is made private first. On a system where / is a shared mount, the bind over
        // /etc/resolv.conf would otherwise spread out of the namespace and change the machine's
        // own name servers.
        const auto setup = [&] {
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        };
        const auto body = [&] {
            EXPECT_EQ(detector::getDNSInfo(facts), c.entries) << c.conf;
            return true;
        };
        EXPECT_EQ(inNamespaces(CLONE_NEWNS, setup, body), 0) << c.conf;
    }
    std::filesystem::remove(conf);
}

TEST_F(LinuxFacts, MemoryIsMemTotal)
{
    // The first line holds the label and a count in units of 1024 bytes: "MemTotal: 16384 kB"
    // makes the expected text 16777216.
    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    std::uint64_t kilobytes = 0;
    meminfo >> label >> kilobytes;
    ASSERT_EQ(label, "MemTotal:");
    EXPECT_EQ(detector::getMemoryAmount(facts), std::to_string(kilobytes * 1024));
}

// Xvfb on a display number it picks itself, ended when the test ends.
class VirtualDisplay
{
  public:
    // Blocks until Xvfb has written its display number, so a test can connect at once. If pipe,
    // fork or exec fails, name() stays empty, which the tests assert against before using it.
    explicit VirtualDisplay(const char* geometry, const char* disabledExtension = nullptr)
    {
        // A plain pipe, without close-on-exec: Xvfb has to inherit the write end, whose number it
        // gets as the -displayfd argument.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            if (disabledExtension != nullptr)
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp",
                         "-extension", disabledExtension, static_cast<char*>(nullptr));
            else
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp",
                         static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buffer[32] = {};
        std::size_t used = 0;
        // The number may arrive in pieces, so reading goes on until a newline. If Xvfb dies first,
        // the read returns 0, because the parent has closed its own copy of the write end.
        while (used < sizeof buffer - 1) {
            const ssize_t got = ::read(fds[0], buffer + used, sizeof buffer - 1 - used);
            if (got <= 0 || std::memchr(buffer, '\n', used + static_cast<std::size_t>(got)) != nullptr) {
                // The read that brings the newline still counts: "99\n" in one piece makes used 3,
                // and the name becomes ":99" once the newline is cut.
                used += got > 0 ? static_cast<std::size_t>(got) : 0;
                break;
            }
            used += static_cast<std::size_t>(got);
        }
        ::close(fds[0]);
        std::string number(buffer, used);
        if (!number.empty() && number.back() == '\n')
            number.pop_back();
        if (!number.empty())
            name_ = ":" + number;
    }
    // The check on pid_ matters: kill with -1 would signal every process root may signal. Waiting
    // for the server leaves no child behind, which SilentDisplayServerIsGivenUp relies on when it
    // checks that no child is left.
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST_F(LinuxFacts, DisplayModeOfAVirtualScreen)
{
    const VirtualDisplay screen("2560x1600x24");
    ASSERT_FALSE(screen.name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", screen.name().c_str(), 1);
    EXPECT_EQ(detector::getUiInfo(facts), "{'HRES':'1600'}, {'VRES':'2560'}, {'HZ':'0'}");
    ::setenv("DISPLAY", ":4095", 1);
    EXPECT_EQ(detector::getUiInfo(facts), "ERR15_") << "no server on that display";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(detector::getUiInfo(facts), "ERR15_");
}

TEST_F(LinuxFacts, DisplayServerWithoutModeExtension)
{
    // With RANDR disabled the connection succeeds but the mode cannot be asked for, and the result
    // is the same text as for no server at all.
    const VirtualDisplay screen("1280x1024x24", "RANDR");
    ASSERT_FALSE(screen.name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", screen.name().c_str(), 1);
    EXPECT_EQ(detector::getUiInfo(facts), "ERR15_");
    ::unsetenv("DISPLAY");
}

// A display server that takes the connection and never answers: the query is given up after its
// time limit, its process is ended and the display part reads as missing.
TEST_F(LinuxFacts, SilentDisplayServerIsGivenUp)
{
    // Gives 3000 to 3999, for example 3345 for process 12345, away from the low numbers real
    // displays use. X clients look for display :3345 at /tmp/.X11-unix/X3345.
    const int number = 3000 + ::getpid() % 1000;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::filesystem::create_directories("/tmp/.X11-unix");
    // A socket file left by an earlier run would make bind fail.
    std::filesystem::remove(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // accept is never called: the kernel completes the connection from the backlog, so the client
    // gets through and then waits for a reply that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);

    ::setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detector::getUiInfo(facts), "ERR15_");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ::unsetenv("DISPLAY");
    // With no child left, waitpid returns -1. It would return 0 for a query process still running
    // and its pid for one that ended without being waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the query's child is reaped";
    ::close(listener);
    std::filesystem::remove(path);
}

} // namespace
