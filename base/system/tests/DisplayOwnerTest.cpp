#include "base/system/DisplayOwner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The user the checks run as, and another one, neither of them root.
constexpr uid_t USER = 65534;
constexpr uid_t OTHER = 65532;

// A server listening on a local socket as the given user, in a process of its own, for the object's life.
class ListeningAs
{
  public:
    ListeningAs(uid_t uid, const std::string& path, bool abstract)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
            if (::setresuid(uid, uid, uid) != 0 || fd < 0 ||
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0)
                ::_exit(1);
            // every user may connect to a socket file, as to an X server's
            if (!abstract)
                ::chmod(path.c_str(), 0777);
            [[maybe_unused]] const ssize_t written = ::write(ready[1], "r", 1);
            for (;;) {
                const int connection = ::accept(fd, nullptr, nullptr);
                if (connection >= 0)
                    ::close(connection);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ListeningAs()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ListeningAs(const ListeningAs&) = delete;
    ListeningAs& operator=(const ListeningAs&) = delete;
    bool listening() const { return listening_; }

  private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// What check answers in a process of the given user.
bool asUser(uid_t uid, const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::setresuid(uid, uid, uid) == 0 && check() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DisplayOwner : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        char name[] = "/tmp/orvex-display-owner-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
        // every user may put a socket here, as in the X servers' own folder
        ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    }
    void TearDown() override
    {
        if (!folder_.empty())
            std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    std::string socket(int number) const { return folder_ + "/X" + std::to_string(number); }
    bool xIsUsers(const std::string& display) const
    {
        return asUser(USER, [&] { return qs::xDisplayIsUsers(display, folder_); });
    }

    std::string folder_;
};

TEST_F(DisplayOwner, AnXDisplayCountsWhenItsServerIsTheUsersOrRoots)
{
    struct Case {
        const char* what;
        uid_t fileOwner;      // 1 for none
        uid_t abstractOwner;  // 1 for none
        bool users;
    };
    const Case cases[] = {
        {"the user's server on the socket file", USER, 1, true},
        {"root's server on the socket file", 0, 1, true},
        {"the user's server on the abstract socket", 1, USER, true},
        {"another user's server on the socket file", OTHER, 1, false},
        {"another user's server on the abstract socket", 1, OTHER, false},
        // the X client library takes the abstract socket first
        {"another user's abstract socket before the user's socket file", USER, OTHER, false},
        {"the user's abstract socket before another user's socket file", OTHER, USER, true},
        {"no server at all", 1, 1, false},
    };
    int number = 7;
    for (const Case& c : cases) {
        ++number;
        const std::string path = socket(number);
        std::optional<ListeningAs> file, abstract;
        if (c.fileOwner != 1) {
            ASSERT_TRUE(file.emplace(c.fileOwner, path, false).listening()) << c.what;
        }
        if (c.abstractOwner != 1) {
            ASSERT_TRUE(abstract.emplace(c.abstractOwner, path, true).listening()) << c.what;
        }
        EXPECT_EQ(xIsUsers(":" + std::to_string(number)), c.users) << c.what;
    }
}

TEST_F(DisplayOwner, OnlyLocalDisplayNamesCount)
{
    ListeningAs server(USER, socket(5), false);
    ASSERT_TRUE(server.listening());
    for (const char* display : {":5", ":5.0", ":5.12", "unix:5", "unix/:5", "unix/unix:5.1"})
        EXPECT_TRUE(xIsUsers(display)) << display;
    for (const char* display : {"", ":", ":5.", ":.0", ":x", ":5x", ":5.0.0", "localhost:5", "127.0.0.1:5",
                                "tcp/:5", "inet6/:5", "::5", "host:5", ":-5", ":+5", ": 5", ":000000005"})
        EXPECT_FALSE(xIsUsers(display)) << display;
}

TEST_F(DisplayOwner, AWaylandDisplayCountsWhenItsServerIsTheUsersOrRoots)
{
    ListeningAs own(USER, folder_ + "/wayland-0", false);
    ListeningAs other(OTHER, folder_ + "/wayland-1", false);
    ASSERT_TRUE(own.listening() && other.listening());
    const auto waylandIsUsers = [](std::string name, std::string runtime) {
        return asUser(USER, [&] { return qs::waylandDisplayIsUsers(name, runtime); });
    };
    EXPECT_TRUE(waylandIsUsers("wayland-0", folder_));
    EXPECT_TRUE(waylandIsUsers(folder_ + "/wayland-0", ""));
    EXPECT_FALSE(waylandIsUsers("wayland-1", folder_));
    EXPECT_FALSE(waylandIsUsers(folder_ + "/wayland-1", "/elsewhere"));
    EXPECT_FALSE(waylandIsUsers("wayland-2", folder_));
    EXPECT_FALSE(waylandIsUsers("wayland-0", ""));
    EXPECT_FALSE(waylandIsUsers("wayland-0", "relative"));
    EXPECT_FALSE(waylandIsUsers("", folder_));
}

TEST_F(DisplayOwner, AProcessKeepsOnlyTheUsersDisplayAndPinsItsBackEnd)
{
    ListeningAs ownX(USER, socket(3), false);
    ListeningAs otherX(OTHER, socket(4), false);
    ListeningAs ownWayland(USER, folder_ + "/wayland-0", false);
    ListeningAs otherWayland(OTHER, folder_ + "/wayland-1", false);
    ASSERT_TRUE(ownX.listening() && otherX.listening() && ownWayland.listening() && otherWayland.listening());
    struct Case {
        const char* x;
        const char* wayland;
        bool kept;
        const char* keptX;  // the variables afterwards ("" for unset)
        const char* keptWayland;
        const char* backEnd;
    };
    const Case cases[] = {
        {":3", "", true, ":3", "", "x11"},
        {":4", "", false, "", "", ""},
        {":4", "wayland-0", true, "", "wayland-0", "wayland"},
        {":3", "wayland-1", true, ":3", "", "x11"},
        {":3", "wayland-0", true, ":3", "wayland-0", "wayland"},
        {":4", "wayland-1", false, "", "", ""},
        {"", "", false, "", "", ""},
        {":9", "", false, "", "", ""},
    };
    const auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return std::string(text != nullptr ? text : "");
    };
    for (const Case& c : cases) {
        const bool asExpected = asUser(USER, [&] {
            ::clearenv();
            ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
            ::setenv("GDK_BACKEND", "broadway", 1);
            if (*c.x != '\0')
                ::setenv("DISPLAY", c.x, 1);
            if (*c.wayland != '\0')
                ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
            return qs::keepOnlyUsersDisplay(folder_) == c.kept && value("DISPLAY") == c.keptX &&
                   value("WAYLAND_DISPLAY") == c.keptWayland && value("GDK_BACKEND") == c.backEnd;
        });
        EXPECT_TRUE(asExpected) << "DISPLAY=" << c.x << " WAYLAND_DISPLAY=" << c.wayland;
    }
}

TEST_F(DisplayOwner, ASocketWithoutALocalPeerIsNobodys)
{
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_FALSE(qs::socketPeerIsUserOrRoot(tcp));
    ::close(tcp);
    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unconnected, 0);
    EXPECT_FALSE(qs::socketPeerIsUserOrRoot(unconnected));
    ::close(unconnected);
}

} // namespace
