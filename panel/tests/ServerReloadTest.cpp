#include "panel/src/ServerReload.h"

#include "base/fs/tests/TestSupport.h"
#include "vaviravozor/front/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using control_panel::awaitWorkersRetired;
using control_panel::servingWorkers;

// A child of this test as the server's master has them: a shell that shows the title given and then
// runs the script (a title a script turns to is the title of its next exec). The script goes on after
// its last command, so that the shell does not turn into that command.
class TitledChild
{
  public:
    TitledChild(const std::string& title, const std::string& script)
    {
        if (child_.inChild()) {
            ::execl("/bin/bash", "bash", "-c", ("exec -a '" + title + "' bash -c '" + script + "; true'").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid()); }

  private:
    testsupport::TestChild child_;
};

std::vector<std::uint32_t> pidsOf(const std::vector<control_panel::ServerWorker>& workers)
{
    std::vector<std::uint32_t> pids;
    for (const auto& worker : workers)
        pids.push_back(worker.pid);
    return pids;
}

// Waits until the child shows its title (its exec is done).
void awaitTitle(const TitledChild& child, const std::string& title)
{
    for (int i = 0; i < 500; ++i) {
        if (process::titleOf(child.pid()).rfind(title, 0) == 0)
            return;
        std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the child never showed " << title;
}

TEST(ServerReload, OnlyTheMastersWorkersThatTakeRequestsAreCounted)
{
    TitledChild worker("nginx: worker process", "sleep 30");
    TitledChild leaving("nginx: worker process is shutting down", "sleep 30");
    TitledChild cache("nginx: cache manager process", "sleep 30");
    awaitTitle(worker, "nginx: worker process");
    awaitTitle(leaving, "nginx: worker process is shutting down");
    awaitTitle(cache, "nginx: cache manager process");
    EXPECT_EQ(pidsOf(servingWorkers(static_cast<std::uint32_t>(::getpid()))), std::vector<std::uint32_t>{worker.pid()});
    EXPECT_TRUE(servingWorkers(0).empty());
}

// The reload has taken effect once every former worker has ended or shuts down; a worker that goes on
// serving holds the wait up to its limit only.
TEST(ServerReload, TheWaitEndsWhenTheFormerWorkersTakeNoMoreRequests)
{
    struct Case {
        const char* what;
        const char* script;  // run by the worker after it showed its title
        bool retired;
    };
    const Case cases[] = {
        {"a worker that ends", "sleep 0.3", true},
        // (the new title is put together, so that the script's own text does not show it before)
        {"a worker told to shut down", "sleep 0.3; t=shutting; exec -a \"nginx: worker process is $t down\" sleep 30",
         true},
        {"a worker that goes on serving", "sleep 30", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TitledChild worker("nginx: worker process", c.script);
        awaitTitle(worker, "nginx: worker process");
        const auto workers = servingWorkers(static_cast<std::uint32_t>(::getpid()));
        ASSERT_EQ(pidsOf(workers), std::vector<std::uint32_t>{worker.pid()});
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(awaitWorkersRetired(workers, 3s), c.retired);
        const auto took = std::chrono::steady_clock::now() - began;
        if (c.retired) {
            // it waited for the worker: when it returns, the worker takes no more requests
            EXPECT_TRUE(servingWorkers(static_cast<std::uint32_t>(::getpid())).empty());
            EXPECT_LT(took, 2500ms);
        } else {
            EXPECT_GE(took, 3s);
        }
    }
}

} // namespace
