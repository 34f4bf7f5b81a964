#include "vaviravozor/front/RequestFront.h"

#include "base/fs/tests/TestSupport.h"
#include "vaviravozor/front/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
