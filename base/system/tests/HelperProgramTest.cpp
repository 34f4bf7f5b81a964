#include "base/system/HelperProgram.h"
#include "base/system/DetectorErrors.h"
#include "base/system/Pipe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A process that is gone or a zombie (killed, waiting for its parent) runs no more.
bool runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<pid_t> pidsIn(const std::string& text)
{
    std::istringstream words(text);
    std::vector<pid_t> pids;
    for (pid_t pid = 0; words >> pid;)
        pids.push_back(pid);
    return pids;
}

} // namespace

TEST(HelperProgramTest, OutputAndExitStatusOfAHelperThatEnds)
{
    const auto outcome = helper_program::runShell("printf 'one\\ntwo'; exit 3", 10s, true);
    EXPECT_TRUE(outcome.ended);
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 3);
    EXPECT_EQ(outcome.output, "one\ntwo");
}

// A helper that never ends, one that ended but left a process of its group holding its output, and one
// that closed its output but goes on: each is given up at its limit, and every process of its group is ended.
TEST(HelperProgramTest, AHelperThatDoesNotEndIsKilledWithItsGroupAtTheLimit)
{
    const struct {
        const char* what;
        const char* command;
    } cases[] = {
        {"never ends", "sleep 1000 & echo $$ $!; exec sleep 1000"},
        {"leaves its output open", "sleep 1000 & echo $$ $!"},
        {"closes its output and goes on", "exec 1>&-; exec sleep 1000"},
    };
    for (const auto& test : cases) {
        const auto asked = Clock::now();
        const auto outcome = helper_program::runShell(test.command, 500ms, true);
        const auto took = Clock::now() - asked;
        EXPECT_FALSE(outcome.ended) << test.what;
        EXPECT_EQ(outcome.status, -1) << test.what;
        EXPECT_GE(took, 500ms) << test.what;
        EXPECT_LT(took, 5s) << test.what;
        for (const pid_t pid : pidsIn(outcome.output)) {
            // (a process killed is gone once its parent, or init for an orphan, reaped it)
            for (auto until = Clock::now() + 10s; runs(pid) && Clock::now() < until;)
                std::this_thread::sleep_for(10ms);
            EXPECT_FALSE(runs(pid)) << test.what << ": " << pid << " still runs";
        }
    }
}

TEST(HelperProgramTest, OutputBeyondItsMostIsReadAndDropped)
{
    const auto outcome = helper_program::run({"/bin/sh", "-c", "head -c 1000000 /dev/zero"}, 10s, true, 1000);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.output.size(), 1000u);
}

// Started from a thread that blocks every signal (as the server's pool threads do): the helper blocks
// none, so it can be stopped as any program.
TEST(HelperProgramTest, AHelperBlocksNoSignalWhateverItsCallerBlocks)
{
    helper_program::Outcome outcome;
    std::thread([&outcome] {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
        outcome = helper_program::runShell("grep SigBlk /proc/self/status", 10s, true);
    }).join();
    EXPECT_EQ(outcome.output, "SigBlk:\t0000000000000000\n");
}

TEST(HelperProgramTest, AProgramThatCannotBeStartedThrows)
{
    EXPECT_THROW(helper_program::run({"/nonexistent/helper"}, 1s, true), std::system_error);
}

TEST(HelperProgramTest, PipeGivesTheOutputOrNothingForAHelperPastItsLimit)
{
    {
        const detector::Pipe pipe("echo first; echo second");
        char line[64];
        ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
        EXPECT_STREQ(line, "first\n");
        ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
        EXPECT_STREQ(line, "second\n");
        EXPECT_EQ(std::fgets(line, sizeof line, pipe.get()), nullptr);
    }
    {
        const detector::Pipe silent("true");
        EXPECT_EQ(std::fgetc(silent.get()), EOF);
    }
    const auto asked = Clock::now();
    EXPECT_THROW(detector::Pipe("echo partial; exec sleep 1000", 300ms), detector::InternalError);
    EXPECT_LT(Clock::now() - asked, 5s);
}
