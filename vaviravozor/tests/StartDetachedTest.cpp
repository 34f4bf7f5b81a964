#include "vaviravozor/front/RequestFront.h"

#include "base/fs/tests/TestSupport.h"
#include "vaviravozor/front/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

TEST(StartDetached, ProgramKeepsNoneOfTheCallersDescriptorsAndLeavesNoZombie)
{
    testsupport::TempFolder folder;
    const std::string report = folder / "report";
    // the started program writes down its descriptors, its parent and whether it leads a session
    const std::string program = folder / "probe.sh";
    testsupport::writeText(program, "#!/bin/sh\n"
                                    "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done > '" +
                                        report +
                                        ".part'\n"
                                        "echo \"sid $(ps -o sid= -p $$ | tr -d ' ') pid $$\" >> '" +
                                        report +
                                        ".part'\n"
                                        "mv '" +
                                        report + ".part' '" + report + "'\n");
    ::chmod(program.c_str(), 0755);
    // a descriptor of the caller that is not close-on-exec, as a server worker has them
    const int marker = ::open((folder / "marker").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_NE(marker, -1);

    ASSERT_TRUE(front::startDetached(program));
    ::close(marker);
    for (int i = 0; i < 200 && !std::filesystem::exists(report); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto bytes = testsupport::readBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("0 /dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1 /dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2 /dev/null\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("marker"), std::string::npos) << text;
    // a session of its own: the program is the grandchild that setsid made leader of it
    unsigned long sid = 0, pid = 0;
    ASSERT_EQ(std::sscanf(text.substr(text.find("sid ")).c_str(), "sid %lu pid %lu", &sid, &pid), 2) << text;
    EXPECT_NE(sid, static_cast<unsigned long>(::getsid(0)));

    // the intermediate child was reaped: no zombie child of the caller is left
    for (const auto& info : process::list())
        EXPECT_FALSE(info.ppid == static_cast<std::uint32_t>(::getpid()) && info.zombie) << info.pid;
}

TEST(StartDetached, AProgramThatCannotBeExecutedIsReported)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(front::startDetached("/nonexistent/Vaviravozor"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The server's pool threads block every signal and its workers ignore some; a request process that
// inherited either could not be stopped with SIGTERM and would hide its faults from its crash handler.
TEST(StartDetached, ProgramStartsWithNoSignalBlockedOrIgnored)
{
    testsupport::TempFolder folder;
    const std::string report = folder / "report";
    const std::string program = folder / "probe.sh";
    testsupport::writeText(program, "#!/bin/sh\n"
                                    "grep -E '^Sig(Blk|Ign):' /proc/$$/status > '" +
                                        report + ".part'\n"
                                                 "mv '" +
                                        report + ".part' '" + report + "'\n");
    ::chmod(program.c_str(), 0755);

    bool started = false;
    testsupport::TestThread caller([&] {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ::sigaction(SIGTERM, &ignore, &previous);
        started = front::startDetached(program);
        ::sigaction(SIGTERM, &previous, nullptr);
    });
    caller.join();
    ASSERT_TRUE(started);
    for (int i = 0; i < 200 && !std::filesystem::exists(report); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto bytes = testsupport::readBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    // (the probe is a shell, which may unblock signals itself: the ignored ones show what it inherited)
    EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("SigIgn:\t0000000000000000"), std::string::npos) << text;
}
