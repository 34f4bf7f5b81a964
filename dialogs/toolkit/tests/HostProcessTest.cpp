#include "dialogs/toolkit/remote/RemoteToolkit.h"

#include "base/errors/CommandErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stand-in host that writes down what it was given (environment, open descriptors) and then ends as
// one without a display.
class HostProcessTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char dir[] = "/tmp/orvex-host-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder = dir;
        host = folder + "/host";
        std::ofstream(host) << "#!/bin/sh\n"
                               "env > '"
                            << folder << "/env'\n"
                            << "ls -l /proc/$$/fd > '" << folder << "/fds'\n"
                            << "exit 3\n";
        ::chmod(host.c_str(), 0700);
    }
    void TearDown() override
    {
        for (const char* name : {"/host", "/env", "/fds", "/marker"})
            std::remove((folder + name).c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder;
    std::string host;
};

TEST_F(HostProcessTest, TheHostGetsOnlyItsStreamAndTheDisplayVariables)
{
    // A descriptor the caller left inheritable, and variables that would load code into the host.
    const int marker = ::open((folder + "/marker").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(marker, 0);
    ::setenv("GTK_MODULES", "evil", 1);
    ::setenv("LD_PRELOAD", "/tmp/evil.so", 1);
    ::setenv("DISPLAY", ":99", 1);

    toolkit::remote::RemoteToolkit toolkit(host);
    EXPECT_THROW(toolkit.createWindow(100, 100), GuiInitError);
    EXPECT_EQ(toolkit.openPanel({}), "");
    ::close(marker);
    ::unsetenv("GTK_MODULES");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("DISPLAY");

    const std::string environment = readFile(folder + "/env");
    EXPECT_NE(environment.find("DISPLAY=:99"), std::string::npos);
    EXPECT_EQ(environment.find("GTK_MODULES"), std::string::npos);
    EXPECT_EQ(environment.find("LD_PRELOAD"), std::string::npos);
    const std::string fds = readFile(folder + "/fds");
    EXPECT_NE(fds.find(" 3 -> socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("marker"), std::string::npos) << fds;
}

TEST_F(HostProcessTest, AHostThatCannotRunGivesTheNoDisplayAnswers)
{
    for (const std::string& path : {folder + "/missing", std::string("relative/host"), std::string()}) {
        SCOPED_TRACE(path);
        toolkit::remote::RemoteToolkit toolkit(path);
        EXPECT_THROW(toolkit.createWindow(100, 100), GuiInitError);
        EXPECT_EQ(toolkit.savePanel({}), "");
        EXPECT_FALSE(toolkit.askYesNo({}));
    }
}

} // namespace
