#include "vaviravozor/src/WindowWatch.h"

#include "LocalSocket.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// A child of this process that looks like a dialog host showing a window: it waits until killed.
class FakeWindow
{
  public:
    FakeWindow() : pid_(::fork())
    {
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // the test's end is the window's
            // a dialog host keeps none of its parent's descriptors (the browser's socket among them)
            ::syscall(SYS_close_range, 3U, ~0U, 0);
            ::prctl(PR_SET_NAME, "ORVEXDialogHost");
            for (;;)
                ::pause();
        }
    }
    ~FakeWindow()
    {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FakeWindow(const FakeWindow&) = delete;
    FakeWindow& operator=(const FakeWindow&) = delete;

    // True when the window was ended by SIGKILL within the time.
    bool killedWithin(std::chrono::milliseconds time)
    {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    pid_t pid_;
    bool ended_ = false;
};

// This process plays the server on a port of the server's range; the browser is connected to it.
class WindowWatchTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::uint16_t port = 1111;
        server = local_socket::listen(port, 4);
        while (server == -1 && port < 1211)
            server = local_socket::listen(++port, 4);
        ASSERT_NE(server, -1);
        browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::uint16_t browserPort = local_socket::connect(browser, port);
        ASSERT_NE(browserPort, 0);
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        connection = detector::BrowserConnection{loopback, browserPort, loopback, htons(port)};
        ASSERT_TRUE(detector::isSameUser(&connection, static_cast<std::uint32_t>(::getpid())));
    }
    void TearDown() override
    {
        if (browser != -1)
            ::close(browser);
        ::close(server);
    }

    TestInstallation installation;
    int server = -1, browser = -1;
    detector::BrowserConnection connection{};
};

} // namespace

TEST_F(WindowWatchTest, AWindowIsClosedWhenItsBrowserConnectionIsGone)
{
    WindowWatch watch(300s);
    FakeWindow window;
    // no request is served: nothing is watched
    EXPECT_FALSE(window.killedWithin(1500ms));
    {
        WindowWatch::Scope served(watch, connection);
        // the browser still waits for the answer
        EXPECT_FALSE(window.killedWithin(2000ms));
        ::close(browser);
        browser = -1;
        EXPECT_TRUE(window.killedWithin(15s));
    }
}

TEST_F(WindowWatchTest, AWindowIsClosedAfterTheTimeLimit)
{
    WindowWatch watch(1500ms);
    FakeWindow window;
    WindowWatch::Scope served(watch, connection);
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.killedWithin(20s));
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 1500ms);
}

TEST_F(WindowWatchTest, OnlyChildrenOfTheDialogHostsNameAreClosed)
{
    WindowWatch watch(500ms, "OtherHostName");
    FakeWindow window;
    WindowWatch::Scope served(watch, connection);
    EXPECT_FALSE(window.killedWithin(2500ms));
}
