// The old server generation and the request process are told by their whole identity: the
// installation's executable, the parent of the running master, the mark of the queue folder. Stand-in
// server processes run a copy of the shell as the installation's server executable.
#include "vaviravozor/update/ServerGenerations.h"
#include "base/system/CoreFiles.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/RequestProcessMark.h"
#include "vaviravozor/update/ControlPanel.h"
#include "vaviravozor/update/RequestProcessStop.h"
#include "vaviravozor/update/tests/TestLayout.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using update_test::TestLayout;

// A child process of the test in a process group of its own: the group is killed and the child
// reaped with the object.
class Child
{
  public:
    explicit Child(const std::function<void()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            body();
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        group_ = pid_;
    }
    ~Child()
    {
        if (group_ > 0)
            ::kill(-group_, SIGKILL);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(group_); }
    // True once the child has ended (it is reaped then).
    bool ended(std::chrono::milliseconds limit = std::chrono::milliseconds(0))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    pid_t pid_;
    pid_t group_ = -1; // what the child started is ended with it
};

// A stand-in server: the shell copied to the executable's place, quitting on SIGQUIT or SIGTERM.
// Given a pid file, it starts a second one (of its own executable unless another is given), as the
// old master starts the new one on an upgrade, and writes that one's id into it.
Child serverStandIn(const std::string& executable, const std::string& childPidFile = "",
                    const std::string& childExecutable = "")
{
    const std::string child = childExecutable.empty() ? executable : childExecutable;
    return Child([&] {
        const char* script = childPidFile.empty()
                                 ? "trap 'kill $!; exit 0' QUIT TERM; sleep 600 & wait"
                                 : "trap 'exit 0' QUIT TERM; \"$2\" -c \"trap 'kill \\$!; exit 0' QUIT TERM; "
                                   "sleep 600 & wait\" & echo $! >\"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait";
        ::execl(executable.c_str(), executable.c_str(), "-c", script, executable.c_str(), childPidFile.c_str(),
                child.c_str(), static_cast<char*>(nullptr));
    });
}

// True once the child runs the installation's server executable (it has been executed).
bool awaitServer(const update::Layout& layout, const Child& child)
{
    for (int i = 0; i < 500; ++i) {
        if (update::isInstallationServer(layout, child.pid()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The text of a file once it has some.
std::string awaitText(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        std::string text;
        if (std::getline(in, text) && !text.empty())
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

class OldGeneration : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(test.host("bin"));
        fs::copy_file("/bin/sh", executable);
        fs::create_directories(test.folder / "elsewhere");
        fs::copy_file("/bin/sh", foreign);
    }
    // The old master and the new one it started, as an upgrade leaves them: nginx.pid names the new
    // master, nginx.pid.oldbin the old one. (The pid file names the new master as soon as it is
    // forked: it is waited for until it runs the installation's executable.)
    std::uint32_t startGenerations(const Child& old)
    {
        const std::string text = awaitText(test.layout.pidPath());
        test.write(test.layout.oldPidPath(), std::to_string(old.pid()) + "\n");
        const auto master = text.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(text));
        for (int i = 0; i < 500 && master != 0 && !update::isInstallationServer(test.layout, master); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return master;
    }

    TestLayout test;
    const std::string executable = test.host("bin/ORVEXSignerHost");
    // a program of this user with the server's name, running another file
    const std::string foreign = test.folder / "elsewhere/ORVEXSignerHost";
};

TEST_F(OldGeneration, TheOldMasterBesideTheNewOneIsToldToQuitAndNothingElse)
{
    Child old = serverStandIn(executable, test.layout.pidPath());
    const std::uint32_t master = startGenerations(old);
    EXPECT_TRUE(update::isInstallationMaster(test.layout, master));
    EXPECT_EQ(update::oldGenerationMaster(test.layout), old.pid());
    EXPECT_FALSE(update::endOldGeneration(test.layout).empty());
    EXPECT_TRUE(old.ended(std::chrono::seconds(10))) << "the old master still runs";
    EXPECT_TRUE(update::isInstallationMaster(test.layout, master)) << "the new master must run on";
}

TEST_F(OldGeneration, OnlyTheInstallationsOwnParentOfTheMasterCounts)
{
    // a master of the installation whose parent runs another file of the same name
    Child foreignParent = serverStandIn(foreign, test.layout.pidPath(), executable);
    const std::uint32_t master = startGenerations(foreignParent);
    ASSERT_TRUE(update::isInstallationMaster(test.layout, master));
    Child unrelated = serverStandIn(executable); // the installation's executable, but no parent of the master
    ASSERT_TRUE(awaitServer(test.layout, unrelated));
    struct Case {
        const char* what;
        std::function<void()> oldPidFile;
    };
    const std::string pidText = std::to_string(foreignParent.pid());
    const std::vector<Case> cases = {
        {"a process of the server's name running another file",
         [&] { test.write(test.layout.oldPidPath(), pidText); }},
        {"a server process of the installation that is no parent of the master",
         [&] { test.write(test.layout.oldPidPath(), std::to_string(unrelated.pid())); }},
        {"the test itself", [&] { test.write(test.layout.oldPidPath(), std::to_string(::getpid())); }},
        {"the master itself", [&] { test.write(test.layout.oldPidPath(), std::to_string(master)); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        fs::remove(test.layout.oldPidPath());
        entry.oldPidFile();
        EXPECT_EQ(update::oldGenerationMaster(test.layout), 0u);
        EXPECT_TRUE(update::endOldGeneration(test.layout).empty());
        EXPECT_TRUE(update::awaitOldGenerationEnd(test.layout));
    }
    EXPECT_FALSE(foreignParent.ended(std::chrono::milliseconds(300)));
    EXPECT_FALSE(unrelated.ended());
}

TEST_F(OldGeneration, APidFileThatIsNoRegularFileNamesNoOldMaster)
{
    Child old = serverStandIn(executable, test.layout.pidPath());
    ASSERT_NE(startGenerations(old), 0u);
    const std::string target = test.folder / "elsewhere/pid";
    test.write(target, std::to_string(old.pid()));
    for (const auto& make : std::vector<std::function<void()>>{
             [&] { fs::create_symlink(target, test.layout.oldPidPath()); },
             [&] { ASSERT_EQ(::mkfifo(test.layout.oldPidPath().c_str(), 0600), 0); }}) {
        fs::remove(test.layout.oldPidPath());
        make();
        EXPECT_EQ(update::oldGenerationMaster(test.layout), 0u);
        // what names no server process is removed, never what it links to
        EXPECT_TRUE(update::endOldGeneration(test.layout).empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(test.layout.oldPidPath())));
    }
    EXPECT_EQ(test.read(target), std::to_string(old.pid()));
    EXPECT_FALSE(old.ended(std::chrono::milliseconds(300)));
}

TEST_F(OldGeneration, AnUpgradeUnderWayKeepsItsOldPidFileAndAStaleOneGoes)
{
    // the old master has renamed its pid file and the new one has not written its own yet
    Child old = serverStandIn(executable);
    ASSERT_TRUE(awaitServer(test.layout, old));
    test.write(test.layout.oldPidPath(), std::to_string(old.pid()));
    EXPECT_TRUE(update::endOldGeneration(test.layout).empty());
    EXPECT_TRUE(fs::exists(test.layout.oldPidPath()));
    EXPECT_FALSE(old.ended(std::chrono::milliseconds(300)));

    Child ended([] { ::_exit(0); });
    ASSERT_TRUE(ended.ended(std::chrono::seconds(5)));
    test.write(test.layout.oldPidPath(), std::to_string(ended.pid()));
    EXPECT_TRUE(update::endOldGeneration(test.layout).empty());
    EXPECT_FALSE(fs::exists(test.layout.oldPidPath()));
}

TEST_F(OldGeneration, AnUpdateWaitsForTheOldGenerationToEnd)
{
    Child old = serverStandIn(executable, test.layout.pidPath());
    ASSERT_NE(startGenerations(old), 0u);
    EXPECT_TRUE(update::awaitOldGenerationEnd(test.layout));
    EXPECT_TRUE(old.ended()) << "the wait returned before the old master ended";
}

// How a process runs an executable: as the test does, as another user's set-user-id program does (its
// real user another, its effective user the test's), or from another mount namespace in which another
// file stands at the executable's path.
enum class Run { OURS, SET_USER_ID, OTHER_NAMESPACE };

// A stand-in that runs the executable the way given, titled as given (its command line ends with the
// title), until it is told to quit. The set-user-id and namespace runs need root.
Child runAs(Run how, const std::string& executable, const std::string& title,
            const std::string& otherFile = "")
{
    return Child([=] {
        if (how == Run::SET_USER_ID && ::setresuid(65534, 0, 0) != 0)
            ::_exit(126);
        if (how == Run::OTHER_NAMESPACE &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(otherFile.c_str(), executable.c_str(), nullptr, MS_BIND, nullptr) != 0))
            ::_exit(126);
        // (-p: the shell keeps an effective user that differs from its real one)
        ::execl(executable.c_str(), "ORVEXSignerHost", "-p", "-c",
                "trap 'kill $!; exit 0' QUIT TERM; sleep 600 & wait", title.c_str(),
                static_cast<char*>(nullptr));
    });
}

// Once the stand-in shows its title, it has been executed.
bool awaitTitle(const Child& child, const std::string& title)
{
    for (int i = 0; i < 500; ++i) {
        const std::string shown = process::titleOf(child.pid());
        if (shown.size() >= title.size() &&
            shown.compare(shown.size() - title.size(), title.size(), title) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Root's installation beside processes that look like its server: the installation's executable run as
// another user's set-user-id program, another file at the executable's path in another mount namespace,
// another file of the server's name. None is a server process of the installation, and the end of
// orphaned workers (a worker's start, a failed update) signals none of them; a worker of the installation
// whose master is gone is ended.
TEST_F(OldGeneration, OnlyTheInstallationsOwnExecutableAndUserMakeAServerProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's set-user-id run and a mount namespace need root";
    const std::string worker = "nginx: worker process";
    Child orphan = runAs(Run::OURS, executable, worker);
    Child setUserId = runAs(Run::SET_USER_ID, executable, worker);
    Child otherNamespace = runAs(Run::OTHER_NAMESPACE, executable, worker, foreign);
    Child otherFile = runAs(Run::OURS, foreign, worker);
    struct Case {
        const char* what;
        Child& child;
        bool ours;
    };
    const std::vector<Case> cases = {
        {"a worker of the installation whose master is gone", orphan, true},
        {"the executable run as another user's set-user-id program", setUserId, false},
        {"another file at the executable's path in another mount namespace", otherNamespace, false},
        {"another file of the server's name", otherFile, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        ASSERT_TRUE(awaitTitle(entry.child, worker));
        EXPECT_EQ(update::isInstallationServer(test.layout, entry.child.pid()), entry.ours);
    }
    update::endOrphanedWorkers(test.layout);
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(entry.child.ended(std::chrono::milliseconds(entry.ours ? 5000 : 300)), entry.ours);
    }
}

// A state letter of a process ('T' stopped), 0 once it is gone.
char stateOf(std::uint32_t pid)
{
    const std::string stat = process::readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A worker whose master is gone may be carrying out a request (an update whose caller waits for its
// answer): it is told to quit, as at a graceful stop, and ends by itself once it has answered. A stopped
// one carries nothing out and would hold the port until continued: it is ended all the same.
TEST_F(OldGeneration, OrphanedWorkersAreToldToQuitAndStoppedOnesEnded)
{
    const std::string worker = "nginx: worker process";
    struct Case {
        const char* what;
        bool stopped;
        bool quitsGracefully;
    };
    for (const Case& entry : {Case{"a running orphan", false, true}, Case{"a stopped orphan", true, false}}) {
        SCOPED_TRACE(entry.what);
        const std::string marker = test.folder / "quit";
        fs::remove(marker);
        // (the stand-in answers what it carries out when told to quit; killed, it leaves no mark)
        const std::string script =
            "trap 'echo answered >\"" + marker + "\"; kill $!; exit 0' QUIT; sleep 600 & wait";
        Child orphan([&] {
            ::execl(executable.c_str(), "ORVEXSignerHost", "-c", script.c_str(), worker.c_str(),
                    static_cast<char*>(nullptr));
        });
        ASSERT_TRUE(awaitTitle(orphan, worker));
        if (entry.stopped) {
            ::kill(static_cast<pid_t>(orphan.pid()), SIGSTOP);
            for (int i = 0; i < 500 && stateOf(orphan.pid()) != 'T'; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(stateOf(orphan.pid()), 'T');
        }
        update::endOrphanedWorkers(test.layout);
        EXPECT_TRUE(orphan.ended(std::chrono::seconds(10)));
        EXPECT_EQ(fs::exists(marker), entry.quitsGracefully);
    }
}

// The control panel that an update ends is the user's process running the installed panel: a program
// of the panel's name running another file, or the panel run as another user's set-user-id program, is
// neither waited for nor killed.
TEST(ControlPanelEnd, OnlyTheInstalledPanelOfThisUserIsKilled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's set-user-id run needs root";
    TestLayout test;
    const std::string panel = test.layout.controlPanelExecutable();
    fs::create_directories(fs::path(panel).parent_path());
    fs::copy_file("/bin/sh", panel);
    fs::create_directories(test.folder / "elsewhere");
    const std::string foreign = test.folder / "elsewhere/QSHControlPanel";
    fs::copy_file("/bin/sh", foreign);
    const std::string title = "panel";
    Child installed = runAs(Run::OURS, panel, title);
    Child setUserId = runAs(Run::SET_USER_ID, panel, title);
    Child otherFile = runAs(Run::OURS, foreign, title);
    for (Child* child : {&installed, &setUserId, &otherFile})
        ASSERT_TRUE(awaitTitle(*child, title));
    // the shell forks for its "sleep" and that child runs the panel's file until it executes sleep
    std::vector<std::uint32_t> found;
    for (int i = 0; i < 500; ++i) {
        found = process::findExecutable(panel);
        if (found == std::vector<std::uint32_t>{installed.pid()})
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(found, std::vector<std::uint32_t>{installed.pid()});
    panel::kill(test.layout);
    EXPECT_TRUE(installed.ended(std::chrono::seconds(5)));
    EXPECT_FALSE(setUserId.ended(std::chrono::milliseconds(300)));
    EXPECT_FALSE(otherFile.ended());
}

// The update ends the process that holds the queue folder's mark, which keeps itself out of reach of
// the user's other processes as the request process does; another program of the user with the
// request process's name is no request process.
TEST(RequestProcessEnd, OnlyTheHolderOfTheMarkIsEnded)
{
    TestLayout test;
    fs::create_directories(test.layout.tmpFolder());
    const auto namedLikeTheRequestProcess = [] { ::prctl(PR_SET_NAME, "Vaviravozor", 0, 0, 0); };
    Child holder([&] {
        namedLikeTheRequestProcess();
        qs::keepOutOfCoreFiles();
        const front::RequestProcessMark mark(test.layout.tmpFolder());
        for (;;)
            ::pause();
    });
    Child sameName([&] {
        namedLikeTheRequestProcess();
        for (;;)
            ::pause();
    });
    for (int i = 0; i < 500 && front::requestProcessOf(test.layout.tmpFolder()).pid != holder.pid(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(front::requestProcessOf(test.layout.tmpFolder()).pid, holder.pid());

    update::endRequestProcess(test.layout);
    EXPECT_TRUE(holder.ended()) << "the wait returned before the request process ended";
    EXPECT_FALSE(sameName.ended(std::chrono::milliseconds(200)));
    // a mark no one holds any more names no request process, even when its text names a running program
    // of that name
    test.write(front::requestProcessMarkPath(test.layout.tmpFolder()), std::to_string(sameName.pid()), 0600);
    update::endRequestProcess(test.layout);
    EXPECT_FALSE(sameName.ended(std::chrono::milliseconds(200)));
}

// A process of this user that only looks like the request process (its name, the mark's lock, its id in
// the mark) while it runs another program: the update leaves it alone, and the request process that
// starts next takes the mark over and is found by it. One that runs the request process's own program
// keeps the mark.
TEST(RequestProcessMark, ALookAlikeHoldingTheMarkIsNoRequestProcess)
{
    TestLayout test;
    const std::string folder = test.layout.tmpFolder();
    fs::create_directories(folder);
    const std::string mark = front::requestProcessMarkPath(folder);
    const std::string held = test.folder / "held";
    Child lookAlike([&] {
        const char* script = "import fcntl, os, sys, time\n"
                             "mark = open(sys.argv[1], 'a+')\n"
                             "fcntl.lockf(mark, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                             "mark.truncate(0); mark.write(str(os.getpid())); mark.flush()\n"
                             "open('/proc/self/comm', 'w').write('Vaviravozor')\n"
                             "open(sys.argv[2], 'w').close()\n"
                             "time.sleep(600)\n";
        ::execlp("python3", "python3", "-c", script, mark.c_str(), held.c_str(), static_cast<char*>(nullptr));
    });
    for (int i = 0; i < 1000 && !fs::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(held));
    ASSERT_EQ(front::requestProcessOf(folder).pid, lookAlike.pid());
    // the installation's request process is this program
    const std::string installed = test.layout.controlPanelBundlePath() + "MacOS/Vaviravozor";
    fs::create_directories(fs::path(installed).parent_path());
    fs::create_symlink(process::ownExecutable(), installed);
    EXPECT_FALSE(front::isRequestProcess(lookAlike.pid(), process::ownExecutable()));

    update::endRequestProcess(test.layout);
    EXPECT_FALSE(lookAlike.ended(std::chrono::milliseconds(300))) << "the update ended a look-alike";

    // the request process (this program) that starts next takes the mark over
    const std::string served = test.folder / "served";
    Child requestProcess([&] {
        const front::RequestProcessMark taken(folder);
        if (!taken.servedByAnother())
            testsupport::writeText(served, "yes");
        for (;;)
            ::pause();
    });
    for (int i = 0; i < 500 && front::requestProcessOf(folder).pid != requestProcess.pid(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(front::requestProcessOf(folder).pid, requestProcess.pid());
    EXPECT_TRUE(fs::exists(served));
    EXPECT_TRUE(front::isRequestProcess(requestProcess.pid(), process::ownExecutable()));

    // a second one finds it there and leaves
    Child second([&] {
        const front::RequestProcessMark taken(folder);
        ::_exit(taken.servedByAnother() ? 0 : 1);
    });
    for (int i = 0; i < 500 && !second.ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(front::requestProcessOf(folder).pid, requestProcess.pid());
    EXPECT_FALSE(lookAlike.ended());
}

} // namespace
