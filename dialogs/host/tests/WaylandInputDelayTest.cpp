// The input delay on Wayland, through the dialog host on a compositor of the test's own, with keys the
// compositor makes and times: keys typed while a question's delay runs answer nothing, also when the host
// reads them only after its delay's timer fired (a loaded machine, played by stopping the host), and a
// key typed after the delay answers the question.
#include "dialogs/host/tests/VirtualDisplay.h"
#include "dialogs/host/tests/WaylandDisplay.h"
#include "dialogs/toolkit/remote/HostProcess.h"
#include "dialogs/toolkit/remote/MessageStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// One dialog host on the compositor, its protocol traffic logged (WAYLAND_DEBUG) to a pipe this test
// reads: the log tells when the panel took the keyboard and when the host read each key.
class WaylandHost
{
  public:
    WaylandHost()
    {
        int stream[2];
        int log[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream) != 0 || ::pipe2(log, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(stream[1], toolkit::remote::HOST_STREAM_FD);
            ::dup2(log[1], STDERR_FILENO);
            ::setenv("WAYLAND_DEBUG", "client", 1);
            ::execl(DIALOG_HOST, DIALOG_HOST, nullptr);
            ::_exit(127);
        }
        ::close(stream[1]);
        ::close(log[1]);
        stream_ = std::make_unique<toolkit::remote::MessageStream>(stream[0]);
        logFd_ = log[0];
        reader_ = std::thread([this] { readLog(); });
    }

    ~WaylandHost()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (logFd_ >= 0)
            ::close(logFd_);
    }

    toolkit::remote::MessageStream& stream() { return *stream_; }
    void stop() const { ::kill(pid_, SIGSTOP); }
    void resume() const { ::kill(pid_, SIGCONT); }

    // Lines of the log that match, once at least count of them are there; false after 20 s.
    bool waitForLines(const std::regex& line, std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            std::size_t found = 0;
            for (const std::string& logged : lines_)
                found += std::regex_search(logged, line) ? 1 : 0;
            return found >= count;
        });
    }

  private:
    void readLog()
    {
        std::string pending;
        char buffer[4096];
        for (ssize_t got; (got = ::read(logFd_, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(got));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                lines_.push_back(pending.substr(0, end));
            changed_.notify_all();
        }
    }

    pid_t pid_ = -1;
    int logFd_ = -1;
    std::unique_ptr<toolkit::remote::MessageStream> stream_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

const std::regex KEYBOARD_ENTER(R"(wl_keyboard@\d+\.enter\()");
const std::regex KEY(R"(wl_keyboard@\d+\.key\()");

class WaylandInputDelayTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        x = std::make_unique<VirtualDisplay>();
        wayland = std::make_unique<WaylandDisplay>();
    }
    static void TearDownTestSuite()
    {
        wayland.reset();
        x.reset();
    }

    void SetUp() override
    {
        if (!wayland->running())
            GTEST_SKIP() << "no Wayland compositor: " << wayland->failure();
    }

    // Asks the host's question once the host is up; its answer (true for yes, false for no, null when
    // closed; nothing when the host ended).
    static std::future<std::optional<nlohmann::json>> question(WaylandHost& host)
    {
        EXPECT_TRUE(host.stream().receive().has_value()) << "the host did not start on the compositor";
        host.stream().send({{"op", "askYesNo"},
                            {"message", "May the site use the folder?"},
                            {"informative", "/home/user/exchange"},
                            {"yesText", "Yes"},
                            {"noText", "No"},
                            {"site", "https://bank.example"}});
        return std::async(std::launch::async, [&host] { return host.stream().receive(); });
    }

    // Types the key into the compositor until the answer comes (20 s at most): the first key made after
    // the delay answers.
    static std::string answerWith(const std::string& key, std::future<std::optional<nlohmann::json>>& answer)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (answer.wait_for(300ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            wayland->focus();
            xdotool("key " + key);
        }
        if (answer.wait_for(0s) != std::future_status::ready)
            return "(no answer)";
        const std::optional<nlohmann::json> message = answer.get();
        return message && message->contains("result") ? (*message)["result"].dump() : "(host ended)";
    }

    static inline std::unique_ptr<VirtualDisplay> x;
    static inline std::unique_ptr<WaylandDisplay> wayland;
};

// Return chooses the default answer, "no", once the delay is over: the question takes keys on Wayland.
TEST_F(WaylandInputDelayTest, AKeyTypedAfterTheDelayAnswersTheQuestion)
{
    WaylandHost host;
    auto answer = question(host);
    ASSERT_TRUE(host.waitForLines(KEYBOARD_ENTER, 1)) << "the question never took the keyboard";
    EXPECT_EQ(answerWith("Return", answer), "false");
}

// Left (to "yes") and space (press it) in the delay's first moments, read by the host only after its
// timer fired: they answer nothing, and the user's Return afterwards answers no.
TEST_F(WaylandInputDelayTest, KeysTypedDuringTheDelayAndReadAfterItAreNoAnswer)
{
    WaylandHost host;
    auto answer = question(host);
    ASSERT_TRUE(host.waitForLines(KEYBOARD_ENTER, 1)) << "the question never took the keyboard";
    const auto entered = std::chrono::steady_clock::now();
    host.stop();
    wayland->focus();
    std::this_thread::sleep_until(entered + 300ms);
    xdotool("key Left");
    std::this_thread::sleep_until(entered + 500ms);
    xdotool("key space");
    std::this_thread::sleep_until(entered + 2s);
    host.resume();
    // once the host has read both presses and releases, the user's Return
    ASSERT_TRUE(host.waitForLines(KEY, 4)) << "the host never read the keys";
    EXPECT_EQ(answerWith("Return", answer), "false") << "keys typed during the delay answered the question";
}

} // namespace
