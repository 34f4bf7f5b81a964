#include "dialogs/toolkit/remote/RemoteToolkit.h"

#include "base/errors/CommandErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
        // The environment the host was started with, before its shell adds variables of its own.
        std::ofstream(host) << "#!/bin/sh\n"
                               "tr '\\0' '\\n' < /proc/$$/environ > '"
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

// Sets variables for the length of a test and puts the old values back.
class ScopedVariables
{
  public:
    explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedVariables()
    {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HostProcessTest, TheHostGetsOnlyItsStreamAndTheDisplayAndLocaleVariables)
{
    // A descriptor the caller left inheritable, the variables a window system client needs, and others:
    // some would load code into the host, some point it at other files, buses or configuration.
    const int marker = ::open((folder + "/marker").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(marker, 0);
    const std::set<std::string> passed{
        "DISPLAY=:99",
        "WAYLAND_DISPLAY=wayland-7",
        "XAUTHORITY=/tmp/orvex-authority",
        "XDG_RUNTIME_DIR=/run/user/4242",
        "HOME=/tmp/orvex-home",
        "LANG=ru_RU.UTF-8",
        "LANGUAGE=ru:en",
        "LC_ALL=en_US.UTF-8",
        "LC_MESSAGES=ru_RU.UTF-8",
        "LC_CTYPE=ru_RU.UTF-8",
    };
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& entry : passed)
        values.emplace_back(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    for (const char* name : {"GTK_MODULES", "LD_PRELOAD", "LD_LIBRARY_PATH", "GDK_PIXBUF_MODULE_FILE",
                             "GIO_EXTRA_MODULES", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME",
                             "XDG_DATA_DIRS", "GTK_THEME", "PATH"})
        values.emplace_back(name, "/tmp/evil");
    std::set<std::string> received;
    {
        const ScopedVariables variables(values);
        toolkit::remote::RemoteToolkit toolkit(host);
        EXPECT_THROW(toolkit.createWindow(100, 100), GuiInitError);
        EXPECT_THROW(toolkit.openPanel({}), toolkit::WindowGone);
    }
    ::close(marker);

    std::istringstream environment(readFile(folder + "/env"));
    for (std::string line; std::getline(environment, line);)
        received.insert(line);
    EXPECT_EQ(received, passed);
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
        // nobody could answer: the panels end unanswered, which their callers answer as cancelled or "no"
        EXPECT_THROW(toolkit.savePanel({}), toolkit::WindowGone);
        EXPECT_THROW(toolkit.askYesNo({}), toolkit::WindowGone);
    }
}

} // namespace
