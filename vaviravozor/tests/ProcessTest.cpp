/*
 * Checks the process helpers (lookup, kill, shell commands) and the polling waits against real
 * processes and files rather than fakes. The tests fork children, give them known kernel names,
 * users or states, and compare what the helpers report with the pid that fork returned. A new
 * process shows its name and arguments only after a delay, so the tests poll or take a handshake
 * over pipes before they assert. NamedChild supplies that handshake, which lets one KnownProcess
 * object be followed through a start, a rename, a zombie and a restart.
 */
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/Wait.h"

#include "base/fs/FileIOError.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>

TEST(Process, ElapsedTimeOfPsIsReadAsSeconds)
{
    struct Case {
        const char* etime;
        std::int64_t seconds;
    };
    // The day part ends at the dash: 2-03:04:05 is 2*86400 + 3*3600 + 4*60 + 5 = 183845. Empty or
    // unreadable text gives 0 rather than an error.
    for (const Case& c : {Case{"05:07", 307}, Case{"01:00:00", 3600}, Case{"2-03:04:05", 183845}, Case{"", 0},
                          Case{"garbage", 0}})
        EXPECT_EQ(process::elapsedSeconds(c.etime), c.seconds) << c.etime;
}

TEST(Process, RunningTimeOfThisProcessAndOfNone)
{
    EXPECT_GE(process::operatingTime(static_cast<std::uint32_t>(::getpid())), 0);
    // This id is above the largest pid Linux hands out, so no process can have it; the answer is
    // then 0.
    EXPECT_EQ(process::operatingTime(0x7FFFFFF0u), 0);
}

TEST(Process, AZombieDoesNotRun)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // not reaped yet: the child is a zombie
    for (int i = 0; i < 100 && process::isRunning(static_cast<std::uint32_t>(child)); ++i)
        ::usleep(10000);
    EXPECT_FALSE(process::isRunning(static_cast<std::uint32_t>(child)));
    // The /proc entry stays until waitpid reaps the child, so its existence alone does not prove
    // that a process runs.
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(child)));
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(process::isRunning(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(process::isRunning(0));
}

TEST(Process, ListShowsNameParentAndTitle)
{
    testsupport::TestChild sleeper;
    if (sleeper.inChild()) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    const pid_t child = sleeper.pid();
    // The kernel names the process during exec before its arguments are in place: the title is the
    // last to appear, so it is what the wait is for.
    bool found = false;
    // At most 500 rounds of 10 ms, about 5 s, before the test gives up.
    for (int i = 0; i < 500 && !found; ++i) {
        for (const auto& info : process::list())
            if (info.pid == static_cast<std::uint32_t>(child) && info.title == "sleep 30") {
                found = true;
                EXPECT_EQ(info.name, L"sleep");
                EXPECT_EQ(info.ppid, static_cast<std::uint32_t>(::getpid()));
            }
        if (!found)
            ::usleep(10000);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(process::getChildPid(static_cast<std::uint32_t>(::getpid())),
              static_cast<std::uint32_t>(child));
    EXPECT_TRUE(process::isRunning("sleep", true, static_cast<std::uint32_t>(child)));
    // The third argument narrows the match to one id: the right name under another id does not
    // count.
    EXPECT_FALSE(process::isRunning("sleep", true, static_cast<std::uint32_t>(child) + 100000));
    EXPECT_TRUE(isSameUserPid(static_cast<std::uint32_t>(child)));
    EXPECT_EQ(process::killByPid(static_cast<std::uint32_t>(child)), 0);
    sleeper.wait();
    EXPECT_EQ(process::getChildPid(static_cast<std::uint32_t>(child)), 0u);
}

TEST(Process, ByNameOnlyProcessesOfTheCurrentUserCountWhenAsked)
{
    // Only root can switch the child to the test user below.
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    testsupport::TempFolder folder;
    // a program whose kernel name is unique to this test, run by the test user
    const std::string program = folder / "OrvexNameProbe";
    std::filesystem::copy_file("/bin/sleep", program);
    // The test user must be able to enter the folder to execute the copy in it.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    testsupport::TestChild probe;
    if (probe.inChild()) {
        const passwd* user = ::getpwnam(testsupport::TEST_USER);
        // The group goes first: once setuid has dropped root, setgid would be refused.
        if (user == nullptr || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
            ::_exit(1);
        // Comes after the change of user because Linux clears a parent-death signal when a process
        // changes its user id.
        probe.dieWithTest();
        ::execl(program.c_str(), "OrvexNameProbe", "30", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    const pid_t child = probe.pid();
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i, ::usleep(10000))
        seen = process::isRunning("OrvexNameProbe", false, 0);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(process::isRunning("OrvexNameProbe", true, 0));
    EXPECT_FALSE(isSameUserPid(static_cast<std::uint32_t>(child)));
    process::killByName("OrvexNameProbe"); // not ours: stays
    // Root would be permitted to signal this process, so its survival shows that killByName itself
    // passes over other users' processes.
    EXPECT_TRUE(process::isRunning(static_cast<std::uint32_t>(child)));
}

namespace
{

// A child process of this user that takes a kernel name and, when told, another one.
class NamedChild
{
  public:
    // Returns only once the child bears its name, so a test can look it up at once without
    // polling. If a pipe cannot be made, no child exists and pid_ stays -1.
    explicit NamedChild(const std::string& name)
    {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // the test's end is the child's
            char go = 0;
            ::prctl(PR_SET_NAME, name.c_str());
            [[maybe_unused]] auto a = ::write(toParent[1], "n", 1);
            // Blocks until rename() sends its byte; the byte's value does not matter.
            if (::read(toChild[0], &go, 1) == 1)
                ::prctl(PR_SET_NAME, "OrvexRenamed");
            [[maybe_unused]] auto b = ::write(toParent[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        command_ = toChild[1];
        answer_ = toParent[0];
        ::close(toChild[0]);
        ::close(toParent[1]);
        char ready = 0;
        [[maybe_unused]] auto got = ::read(answer_, &ready, 1);
    }
    ~NamedChild()
    {
        end();
        ::close(command_);
        ::close(answer_);
    }
    // Waits for the child's answer, so the new name is in place when this returns.
    void rename()
    {
        char done = 0;
        [[maybe_unused]] auto a = ::write(command_, "r", 1);
        [[maybe_unused]] auto b = ::read(answer_, &done, 1);
    }
    // ends the child but leaves it unreaped: a zombie
    void kill()
    {
        ::kill(pid_, SIGKILL);
        // SIGKILL takes effect some time after the call returns, hence the wait until the process
        // no longer counts as running.
        while (process::isRunning(static_cast<std::uint32_t>(pid_)))
            ::usleep(1000);
    }
    void end()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Makes a second end(), such as the destructor's after an explicit one, do nothing;
            // the reaped id may by then belong to another process.
            pid_ = -1;
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  private:
    pid_t pid_ = -1;
    int command_ = -1;
    int answer_ = -1;
};

} // namespace

TEST(Process, AKnownProcessIsCheckedByItsIdAndLookedForAgainWhenItHasGone)
{
    // a name of this run alone (at most 15 bytes)
    const std::string name = "OrvexK" + std::to_string(::getpid());
    // One object serves the whole test, so each later check starts from whatever id it remembered
    // before.
    process::KnownProcess known(name, true);
    EXPECT_FALSE(known.isRunning());
    {
        NamedChild first(name);
        EXPECT_TRUE(known.isRunning());
        EXPECT_EQ(process::findRunning(name, true), first.pid());
        EXPECT_TRUE(process::runsAs(first.pid(), name, true));
        // the remembered id now names another program
        first.rename();
        EXPECT_FALSE(process::runsAs(first.pid(), name, true));
        EXPECT_FALSE(known.isRunning());
    }
    // The first child was reaped at the end of its block; the same name now belongs to a new
    // process, which must be found by name again.
    NamedChild second(name);
    EXPECT_TRUE(known.isRunning());
    second.kill();
    EXPECT_FALSE(known.isRunning()) << "a zombie does not run";
    second.end();
    NamedChild third(name);
    EXPECT_TRUE(known.isRunning());
}

TEST(Process, ShellCommandQuotesTheProgramAndKeepsTheArguments)
{
    // Two spaces: one is added after the quoted program, the other is the argument text's own,
    // which is passed on unchanged.
    EXPECT_EQ(process::shellCommand("/a b/ORVEXSignerHost", " --quit"), "\"/a b/ORVEXSignerHost\"  --quit");
    // Inside double quotes the shell still interprets the quote, dollar, backtick and backslash,
    // so each gets a backslash. Empty arguments leave the separating space at the end.
    EXPECT_EQ(process::shellCommand("/x\"$(id)`id`\\", ""), "\"/x\\\"\\$(id)\\`id\\`\\\\\" ");
    EXPECT_TRUE(process::run("/bin/true", ""));
    EXPECT_FALSE(process::run("/bin/false", ""));
    EXPECT_FALSE(process::run("/bin/sh", " -c 'exit 3'"));
}

TEST(Wait, PredicateIsAskedAtOnceAndEveryFiftyMilliseconds)
{
    std::atomic<int> calls{0};
    // With a limit of 0 the predicate is not asked even once, although it would have said true.
    EXPECT_FALSE(waitFor(0, [&] { return ++calls > 0; }));
    EXPECT_EQ(calls, 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor(5, [&] { return ++calls > 0; }));
    // Less than one 50 ms interval, so the first question came before any sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    calls = 0;
    EXPECT_TRUE(waitFor(5, [&] { return ++calls == 4; }));
    // Asking stops at the first true, here the fourth call.
    EXPECT_EQ(calls, 4);

    const auto timed = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitFor(1, [] { return false; }));
    const auto took = std::chrono::steady_clock::now() - timed;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(Wait, FilesAppearingAndDisappearing)
{
    testsupport::TempFolder folder;
    testsupport::writeText(folder / "here", "");
    EXPECT_TRUE(waitFile(folder / "here", 1));
    // The file is still there, so the one-second limit runs out and the answer is false.
    EXPECT_FALSE(waitRemoveFile("here", folder.path(), 1));
    testsupport::TestThread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::filesystem::remove(folder / "here");
    });
    EXPECT_TRUE(waitRemoveFile("here", folder.path(), 5));
    remover.join();
    // A folder that cannot be read is an error; it is not taken as proof that the file has gone.
    EXPECT_THROW(waitRemoveFile("x", folder / "missing", 1), filesys::ReadFolderError);
    // An exception from the predicate reaches the caller instead of counting as a false answer.
    EXPECT_THROW(waitFor(1, []() -> bool { throw std::runtime_error("predicate"); }), std::runtime_error);
}
