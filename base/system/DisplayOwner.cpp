#include "base/system/DisplayOwner.h"

#include "base/fs/Descriptor.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qs
{
namespace
{

// The display number of a local X display name, or -1: "[unix/][unix]:N[.S]" with decimal N and S.
long localDisplayNumber(std::string_view display)
{
    constexpr std::string_view protocol = "unix/";
    if (display.substr(0, protocol.size()) == protocol)
        display.remove_prefix(protocol.size());
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos)
        return -1;
    const std::string_view host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return -1;
    std::string_view rest = display.substr(colon + 1);
    const std::size_t dot = rest.find('.');
    const std::string_view screen = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    const std::string_view number = rest.substr(0, dot);
    const auto decimal = [](std::string_view digits) {
        return !digits.empty() && digits.size() <= 5 &&
               digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!decimal(number) || (dot != std::string_view::npos && !decimal(screen)))
        return -1;
    return std::strtol(std::string(number).c_str(), nullptr, 10);
}

// A connection to the local stream socket at path (in the abstract namespace when abstract is set). It
// never waits: a server whose queue is full gives no connection. -1 with errno set on failure.
int connectLocal(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // an abstract name follows a NUL byte; a file's name ends with one
    const std::size_t used = path.size() + 1;
    if (path.empty() || used > sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int result = 0;
    while ((result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length)) != 0 && errno == EINTR) {
    }
    if (result == 0)
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// The socket at path answers and its server is the user's or root's.
bool servedByUser(int fd)
{
    const filesys::Descriptor connection(fd);
    return fd >= 0 && socketPeerIsUserOrRoot(fd);
}

} // namespace

bool socketPeerIsUserOrRoot(int fd)
{
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 || own.ss_family != AF_UNIX)
        return false;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peerLength != sizeof peer)
        return false;
    // a socket without a peer reports no process and the overflow identity
    return peer.pid != 0 && (peer.uid == ::geteuid() || peer.uid == 0);
}

bool xDisplayIsUsers(std::string_view display, const std::string& socketFolder)
{
    const long number = localDisplayNumber(display);
    if (number < 0)
        return false;
    const std::string path = socketFolder + "/X" + std::to_string(number);
    // The X client library takes the abstract socket when it answers, and the file only when no
    // abstract socket of that name exists or it refuses.
    const int abstract = connectLocal(path, true);
    if (abstract >= 0 || (errno != ENOENT && errno != ECONNREFUSED))
        return servedByUser(abstract);
    return servedByUser(connectLocal(path, false));
}

bool waylandDisplayIsUsers(std::string_view name, std::string_view runtimeFolder)
{
    if (name.empty())
        return false;
    std::string path(name);
    if (name.front() != '/') {
        if (runtimeFolder.empty() || runtimeFolder.front() != '/')
            return false;
        path = std::string(runtimeFolder) + "/" + path;
    }
    return servedByUser(connectLocal(path, false));
}

bool keepOnlyUsersDisplay(const std::string& xSocketFolder)
{
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    const std::string wayland = variable("WAYLAND_DISPLAY");
    const std::string x = variable("DISPLAY");
    const bool waylandKept = !wayland.empty() && waylandDisplayIsUsers(wayland, variable("XDG_RUNTIME_DIR"));
    const bool xKept = !x.empty() && xDisplayIsUsers(x, xSocketFolder);
    if (!waylandKept)
        ::unsetenv("WAYLAND_DISPLAY");
    if (!xKept)
        ::unsetenv("DISPLAY");
    if (waylandKept || xKept)
        ::setenv("GDK_BACKEND", waylandKept ? "wayland" : "x11", 1);
    else
        ::unsetenv("GDK_BACKEND");
    return waylandKept || xKept;
}

} // namespace qs
