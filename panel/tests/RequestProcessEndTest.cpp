#include "panel/src/RequestProcessEnd.h"

#include "vaviravozor/front/RequestProcessMark.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace
{

namespace fs = std::filesystem;

// A stand-in request process: named as the real one, holding the mark of one installation's queue folder
// until it is told to go.
class StandIn
{
  public:
    explicit StandIn(const std::string& queueFolder)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // the test's end is the stand-in's
            ::close(ready[0]);
            ::prctl(PR_SET_NAME, "Vaviravozor");
            const front::RequestProcessMark mark(queueFolder);
            const char done = mark.servedByAnother() ? 0 : 1;
            [[maybe_unused]] const auto written = ::write(ready[1], &done, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        EXPECT_EQ(::read(ready[0], &done, 1), 1);
        EXPECT_EQ(done, 1);
        ::close(ready[0]);
    }
    ~StandIn() { end(SIGKILL); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    // The signal that ended it within a few seconds, 0 when it still runs.
    int endedBy()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // Still running a moment after the call under test (a signal would have arrived by then).
    bool stillRuns()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    void end(int signal)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

class RequestProcessEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/request-process-end-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directories(host("own") + "/tmp");
        fs::create_directories(host("other") + "/tmp");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string host(const std::string& name) const { return root_ + "/" + name; }

  private:
    std::string root_;
};

TEST_F(RequestProcessEnd, TheProcessSeenBeforeIsAskedToEnd)
{
    StandIn serving(host("own") + "/tmp");
    const std::uint32_t seen = installationRequestProcess(host("own"));
    ASSERT_EQ(seen, serving.pid());
    endRequestProcessSeenBefore(host("own"), seen);
    EXPECT_EQ(serving.endedBy(), SIGTERM);
}

// A request of the new session started a request process after the look: it keeps the session it opened.
TEST_F(RequestProcessEnd, AProcessStartedSinceKeepsRunning)
{
    std::uint32_t seen = 0;
    {
        StandIn before(host("own") + "/tmp");
        seen = installationRequestProcess(host("own"));
        ASSERT_EQ(seen, before.pid());
        before.end(SIGKILL);
    }
    StandIn since(host("own") + "/tmp");
    endRequestProcessSeenBefore(host("own"), seen);
    EXPECT_TRUE(since.stillRuns());
}

// The same user's request process of another installation (the user's own service beside a test one).
TEST_F(RequestProcessEnd, AnotherInstallationsProcessKeepsRunning)
{
    StandIn other(host("other") + "/tmp");
    const std::uint32_t seen = installationRequestProcess(host("own"));
    EXPECT_EQ(seen, 0u);
    endRequestProcessSeenBefore(host("own"), seen);
    EXPECT_TRUE(other.stillRuns());
}

} // namespace
