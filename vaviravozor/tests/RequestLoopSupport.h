#pragma once

// What the request loop's tests share: requests as the front writes and sends them, a browser's
// connection of this user, and processes that hold a card wait or the folder's mark.

#include "LocalSocket.h"
#include "base/fs/tests/TestSupport.h"
#include "base/system/CardActivity.h"
#include "vaviravozor/front/MessageQueue.h"
#include "vaviravozor/front/SameUser.h"
#include "vaviravozor/src/RequestLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace loop_support
{

// A request as the front writes it; without a connection all its numbers are 0.
inline std::string request(const std::string& data, const detector::BrowserConnection& connection,
                           const std::string& uri, const std::string& origin = "https://bank.example")
{
    return nlohmann::json{{"address", connection.peer_address},
                          {"data", data},
                          {"localAddress", connection.local_address},
                          {"localPort", connection.local_port},
                          {"origin", origin},
                          {"port", connection.peer_port},
                          {"uri", uri}}
        .dump();
}

inline constexpr detector::BrowserConnection NO_CONNECTION{};

// A browser's connection to this process, which plays the server: it listens on a port of the
// server's range.
class BrowserOfThisUser
{
  public:
    BrowserOfThisUser()
    {
        std::uint16_t port = 1111;
        server_ = local_socket::listen(port, 4);
        while (server_ == -1 && port < 1211)
            server_ = local_socket::listen(++port, 4);
        EXPECT_NE(server_, -1);
        browser_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        browserPort = local_socket::connect(browser_, port);
        EXPECT_NE(browserPort, 0);
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        connection = local_socket::ends(loopback, browserPort, loopback, htons(port));
    }
    ~BrowserOfThisUser()
    {
        ::close(browser_);
        ::close(server_);
    }
    BrowserOfThisUser(const BrowserOfThisUser&) = delete;
    BrowserOfThisUser& operator=(const BrowserOfThisUser&) = delete;

    std::uint16_t browserPort = 0;
    detector::BrowserConnection connection{};

  private:
    int server_ = -1;
    int browser_ = -1;
};

// A process of its own that holds what is made in it (a card wait shown, the folder's mark) until ended.
template <typename Held>
class HoldingProcess
{
  public:
    explicit HoldingProcess(const std::string& folder)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const Held held(folder);
            [[maybe_unused]] const auto written = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char made = 0;
        EXPECT_EQ(::read(ready[0], &made, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~HoldingProcess()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

  private:
    pid_t pid_ = -1;
};

// A card wait shown by the request process (here: a process of its own, as the core library's copy of
// the marker is not the program's).
struct ShownCardWait {
    explicit ShownCardWait(const std::string& folder) { card_activity::showIn(folder); }
    CardActivity waiting;
};

// The request loop of a queue folder on a thread of the test. A test that leaves early (a failed ASSERT,
// an exception) ends the loop as the server's end would, so the thread is joined, never left serving.
class LoopThread
{
  public:
    LoopThread(std::string installation, std::string folder)
        : installation_(std::move(installation)), thread_([folder = std::move(folder)] { vaviravozor(folder); })
    {
    }
    ~LoopThread()
    {
        if (!thread_.joined())
            endWithTheServer();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    // Waits for the loop to end of itself.
    void join() { thread_.join(); }
    // The server goes away (its pid file names no process); waits for the loop to end with it.
    void endWithTheServer()
    {
        testsupport::writeText(installation_ + "/nginx.pid", "999999999");
        thread_.join();
    }

  private:
    std::string installation_;
    testsupport::TestThread thread_;
};

// A request sent as the front sends it: claim, then the text.
inline ipc::MessageQueue sent(const std::string& folder, std::atomic<std::uint64_t>& counter, const std::string& text)
{
    auto queue = ipc::MessageQueue::createFresh(folder, counter);
    queue.mark(ipc::MessageQueue::CLAIM);
    queue.push(text, ipc::MessageQueue::REQUEST);
    return queue;
}

} // namespace loop_support
