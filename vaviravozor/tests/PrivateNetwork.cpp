// The tests of this program listen on the server's fixed ports (1111-1211), where the user's own
// local server may run. Run as root, the program moves into a network namespace of its own before
// the first test, with nothing but its own loopback interface: the ports are the tests' alone and
// no other test program or server sees them. Without root the tests keep the shared network and
// skip what needs a taken port free.

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

class PrivateNetwork : public ::testing::Environment
{
  public:
    // Before any test starts a thread: threads and children made later share the namespace.
    void SetUp() override
    {
        if (::geteuid() != 0)
            return;
        if (::unshare(CLONE_NEWNET) != 0 || !bringLoopbackUp())
            ADD_FAILURE() << "no private network namespace: " << std::strerror(errno);
    }
};

[[maybe_unused]] ::testing::Environment* const privateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

} // namespace
