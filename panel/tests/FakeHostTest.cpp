// The supervisor against a host folder of the test's own, as the unprivileged test user: recording
// start and stop scripts, a stand-in server (a link named "ORVEXSignerHost" to a listening program or
// to sleep), the stand-in core library as the property store and the scripted toolkit for messages.

#include "api/testing/ApiTestSupport.h"
#include "base/fs/Catalog.h"
#include "base/fs/tests/TestSupport.h"

#include <sys/prctl.h>
#include "base/l10n/BaseTexts.h"
#include "base/l10n/SignerTexts.h"
#include "panel/src/ORVEXSigner.h"
#include "base/system/Installation.h"
#include "base/text/Encoding.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/NginxConf.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/ServerTexts.h"
#include "panel/src/PanelTexts.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using control_panel::OrvexSignerHost;
using nlohmann::json;
using toolkit::scripted::ScriptedToolkit;

constexpr char SERVER[] = "ORVEXSignerHost";

// Appends the script's name to "record" beside it; what follows is the script's own work.
const std::string RECORD = "cd \"$(dirname \"$0\")\" || exit 9\necho \"$(basename \"$0\")\" >> record\n";
// Starts the listening stand-in in the background and writes its pid file.
const std::string START_LISTENING = RECORD + "./ORVEXSignerHost port &\necho $! > nginx.pid\n";
// Ends the server of the pid file.
const std::string STOP = RECORD + "kill \"$(cat nginx.pid)\"\n";

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeScript(const std::string& path, const std::string& body)
{
    testsupport::writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// The installed files of the test user's host folder; every server process of the user ends with it.
class FakeHost
{
  public:
    explicit FakeHost(const std::string& serverProgram)
        : host_(orvex_signer::installPath()),
          app_(filesys::catalog::userHome() + "/Applications/ORVEX Darezu.app/Contents/MacOS")
    {
        fs::create_directories(host_ + "/conf");
        fs::create_directories(host_ + "/logs");
        fs::create_directories(app_);
        testsupport::writeText(app_ + "/Vaviravozor", "");
        testsupport::writeText(host_ + "/conf/nginx.conf", "error_log logs/error.log error;\n");
        fs::create_symlink(serverProgram, host_ + "/" + SERVER);
        writeScript(host_ + "/start.sh", START_LISTENING);
        writeScript(host_ + "/stop.sh", STOP);
        toolkit_ = std::make_shared<ScriptedToolkit>();
        toolkit_->addPanelAnswers({toolkit::scripted::ok(), toolkit::scripted::ok(), toolkit::scripted::ok()});
        ::setenv("RECORDING_OPENER_LOG", (host_ + "/opened").c_str(), 1);
        toolkit::install(toolkit_);
        control_panel::localization().setLanguage(Language::EN);
    }
    ~FakeHost()
    {
        process::killByName(SERVER);
        toolkit::install(nullptr);
        std::error_code ignored;
        fs::remove_all(filesys::catalog::userHome() + "/Applications", ignored);
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    std::string operator/(const std::string& name) const { return host_ + "/" + name; }
    const std::string& app() const { return app_; }
    std::string record() const { return readText(host_ + "/record"); }
    // A new scripted toolkit with no answers waiting.
    ScriptedToolkit& freshToolkit()
    {
        toolkit_ = std::make_shared<ScriptedToolkit>();
        toolkit::install(toolkit_);
        return *toolkit_;
    }
    // The stand-in core library as <host>/libORVEXSigner.so, answering as the script says.
    void installCore(const json& script) const
    {
        fs::copy_file(FAKE_CORE, host_ + "/libORVEXSigner.so");
        testsupport::writeText(host_ + "/core-script.json", script.dump());
        ::setenv("FAKE_CORE_SCRIPT", (host_ + "/core-script.json").c_str(), 1);
        ::setenv("FAKE_CORE_LOG", (host_ + "/core-log").c_str(), 1);
    }
    void scriptCore(const json& script) const { testsupport::writeText(host_ + "/core-script.json", script.dump()); }
    // The core library's calls since the last look: transmit's as {id, params}, others by name.
    std::vector<json> coreCalls() const
    {
        std::vector<json> calls;
        std::istringstream log(readText(host_ + "/core-log"));
        for (std::string line; std::getline(log, line);) {
            const json entry = json::parse(line);
            if (entry["call"] == "transmit")
                calls.push_back({entry["id"], entry["params"]});
            else
                calls.push_back(entry["call"]);
        }
        std::error_code ignored;
        fs::remove(host_ + "/core-log", ignored);
        return calls;
    }
    // The property writes among the core library's calls since the last look.
    std::vector<json> propertyWrites() const
    {
        std::vector<json> writes;
        for (const auto& call : coreCalls())
            if (call.is_array() && call[0] == 13)
                writes.push_back(call[1]["properties"]);
        return writes;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> boxes;
        for (const auto& line : toolkit_->transcript())
            if (line.rfind("message box", 0) == 0)
                boxes.push_back(line);
        return boxes;
    }

    // Starts a server process of the test's own through the link and names it in the pid file.
    pid_t startServer(const std::vector<std::string>& arguments) const
    {
        const pid_t pid = spawn(host_ + "/" + SERVER, arguments);
        testsupport::writeText(host_ + "/nginx.pid", std::to_string(pid));
        EXPECT_TRUE(waitFor(5, [&] { return process::runsAs(static_cast<std::uint32_t>(pid), SERVER, true); }));
        return pid;
    }

    static pid_t spawn(const std::string& program, const std::vector<std::string>& arguments)
    {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // the test's end is the stand-in's
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return pid;
    }

  private:
    std::string host_;
    std::string app_;
    std::shared_ptr<ScriptedToolkit> toolkit_;
};

// The message box of a catalogue text, as the scripted toolkit records it.
std::string box(const std::string& text)
{
    return "message box title=\"ORVEX Darezu\" text=" + toolkit::scripted::inQuotes(text) + " -> OK";
}

std::uint32_t noSession()
{
    return 0;
}

class FakeHostTest : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(FakeHostTest, StartsAListeningServerShowsItAndStopsIt)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        OrvexSignerHost supervisor(noSession);
        EXPECT_EQ(host.record(), "start.sh\n");
        ASSERT_TRUE(waitFile(host / "port", 5));
        ASSERT_TRUE(control_panel::isRunning());
        // the uptime counts whole seconds: a server younger than one reads as not running
        OrvexSignerHost::Info info;
        EXPECT_TRUE(waitFor(5, [&] { return (info = supervisor.info()).running; }));
        EXPECT_EQ(info.port, readText(host / "port"));
        EXPECT_EQ(info.address, "127.0.0.1");
        EXPECT_EQ(info.uptime.rfind("00d. : 00h. : 00m. : 0", 0), 0u) << info.uptime;

        const std::uint32_t pid = orvex_signer::hostPid();
        const auto before = std::chrono::steady_clock::now();
        supervisor.serverStop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        EXPECT_EQ(host.record(), "start.sh\nstop.sh\n");
        EXPECT_FALSE(control_panel::isRunning());
        EXPECT_FALSE(process::isRunning(pid));
        EXPECT_FALSE(supervisor.info().running);
        EXPECT_TRUE(host.messages().empty());

        // stopped already: the stop script does not run again
        supervisor.serverStop();
        EXPECT_EQ(host.record(), "start.sh\nstop.sh\n");
    });
}

// A host folder whose path holds a blank, quotes, "$(...)" and "`": the scripts run, nothing else does.
TEST_F(FakeHostTest, ShellCharactersOfTheHostPathStayInert)
{
    apitest::asTestUser([] {
        const std::string home = filesys::catalog::userHome();
        orvex_signer::m_installPathCache = home + "/host 'q\" $(touch x) `touch y` $HOME";
        const auto before = fs::current_path();
        fs::current_path(home);
        {
            FakeHost host(FAKE_SERVER);
            OrvexSignerHost supervisor(noSession);
            ASSERT_TRUE(waitFile(host / "port", 5));
            supervisor.serverStop();
            EXPECT_EQ(host.record(), "start.sh\nstop.sh\n");
            EXPECT_TRUE(host.messages().empty());
        }
        fs::current_path(before);
        for (const char* name : {"x", "y"}) {
            EXPECT_FALSE(fs::exists(home + "/" + name)) << name;
            EXPECT_FALSE(fs::exists(orvex_signer::m_installPathCache + "/" + name)) << name;
        }
        fs::remove_all(orvex_signer::m_installPathCache);
        orvex_signer::m_installPathCache.clear();
    });
}

TEST_F(FakeHostTest, AFailedStartScriptIsShown)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        writeScript(host / "start.sh", RECORD + "exit 1\n");
        OrvexSignerHost supervisor(noSession);
        EXPECT_EQ(host.record(), "start.sh\n");
        EXPECT_EQ(host.messages(), std::vector<std::string>{box("Failed to run application")});
        EXPECT_FALSE(supervisor.info().running);
    });
}

TEST_F(FakeHostTest, MissingFilesRunNoScript)
{
    const char* missing[] = {"server", "vaviravozor", "config", "host files"};
    for (const std::string what : missing) {
        SCOPED_TRACE(what);
        apitest::asTestUser([&] {
            FakeHost host(FAKE_SERVER);
            if (what == "server")
                fs::remove(host / SERVER);
            if (what == "vaviravozor")
                fs::remove(host.app() + "/Vaviravozor");
            if (what == "config")
                fs::remove(host / "conf/nginx.conf");
            if (what == "host files") {
                fs::remove(host / SERVER);
                fs::remove(host / "start.sh");
                fs::remove(host / "stop.sh");
            }
            OrvexSignerHost supervisor(noSession);
            EXPECT_FALSE(fs::exists(host / "record"));
            EXPECT_EQ(host.messages(),
                      std::vector<std::string>{box("Files needed for running/stopping ORVEX Darezu application are missed")});
        });
    }
}

TEST_F(FakeHostTest, AMissingLogsFolderIsMade)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        fs::remove(host / "logs");
        OrvexSignerHost supervisor(noSession);
        EXPECT_TRUE(fs::is_directory(host / "logs"));
        EXPECT_EQ(host.record(), "start.sh\n");
        EXPECT_TRUE(host.messages().empty());
    });
}

TEST_F(FakeHostTest, AStopThatNeverEndsKillsTheUsersServers)
{
    apitest::asTestUser([] {
        FakeHost host("/usr/bin/sleep");
        writeScript(host / "stop.sh", RECORD);
        // The installation's server processes run its own executable, bin/ORVEXSignerHost: those are the
        // ones a forced stop ends; a process of the same name running another file is left alone.
        fs::create_directories(host / "bin");
        fs::copy_file("/usr/bin/sleep", host / "bin/ORVEXSignerHost");
        const pid_t server = FakeHost::spawn(host / "bin/ORVEXSignerHost", {"300"});
        testsupport::writeText(host / "nginx.pid", std::to_string(server));
        const pid_t other = FakeHost::spawn(host / "bin/ORVEXSignerHost", {"300"});
        const pid_t stranger = FakeHost::spawn(host / SERVER, {"300"});
        ASSERT_TRUE(waitFor(5, [&] {
            return process::runsAs(static_cast<std::uint32_t>(server), SERVER, true) &&
                   process::runsAs(static_cast<std::uint32_t>(other), SERVER, true);
        }));
        OrvexSignerHost supervisor(noSession); // finds it running: no start
        EXPECT_FALSE(fs::exists(host / "record"));
        const auto before = std::chrono::steady_clock::now();
        supervisor.serverStop();
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        EXPECT_EQ(host.record(), "stop.sh\n");
        EXPECT_FALSE(fs::exists(host / "nginx.pid"));
        for (const pid_t pid : {server, other}) {
            int status = 0;
            ASSERT_TRUE(waitFor(5, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << "not ended: " << pid;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0) << "a process of the same name running another file was ended";
        ::kill(stranger, SIGKILL);
        ::waitpid(stranger, &status, 0);
        EXPECT_TRUE(host.messages().empty());
    });
}

TEST_F(FakeHostTest, AStartThatNeverListensChangesNothingSilently)
{
    apitest::asTestUser([] {
        FakeHost host("/usr/bin/sleep");
        writeScript(host / "start.sh", RECORD + "./ORVEXSignerHost 300 &\necho $! > nginx.pid\n");
        const auto before = std::chrono::steady_clock::now();
        OrvexSignerHost supervisor(noSession);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
        EXPECT_EQ(host.record(), "start.sh\n");
        EXPECT_TRUE(host.messages().empty());
        const std::uint32_t pid = orvex_signer::hostPid();
        EXPECT_TRUE(process::runsAs(pid, SERVER, true));
        EXPECT_TRUE(control_panel::isRunning());
        EXPECT_FALSE(supervisor.info().running); // no connection to show
    });
}

// The start and stop of the launcher hold the configuration folder's lock (flock) for their whole run.
class LaunchersTurn
{
  public:
    explicit LaunchersTurn(const std::string& folder) : descriptor_(::open(folder.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(descriptor_, LOCK_EX), 0);
    }
    ~LaunchersTurn() { end(); }
    LaunchersTurn(const LaunchersTurn&) = delete;
    LaunchersTurn& operator=(const LaunchersTurn&) = delete;
    void end()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }

  private:
    int descriptor_;
};

// The panel's start while the launcher's start is under way (its server runs, its pid file not yet
// written): the panel waits for its turn and then finds the server running, never killing it for a stray;
// its stop waits the same way. A turn held past the limit ends the start with its message, nothing done.
TEST_F(FakeHostTest, StartsAndStopsTakeTurnsWithTheLaunchers)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        fs::create_directories(host / "bin");
        fs::copy_file(FAKE_SERVER, host / "bin/ORVEXSignerHost");
        OrvexSignerHost supervisor(noSession, false);

        std::optional<LaunchersTurn> launcher(std::in_place, host / "conf");
        const pid_t server = FakeHost::spawn(host / "bin/ORVEXSignerHost", {host / "port"});
        ASSERT_TRUE(waitFile(host / "port", 5));
        std::thread start([&] { supervisor.serverStart(); });
        // the launcher writes the pid file a moment later and ends
        std::this_thread::sleep_for(std::chrono::seconds(1));
        testsupport::writeText(host / "nginx.pid", std::to_string(server));
        launcher.reset();
        start.join();
        EXPECT_FALSE(fs::exists(host / "record")) << host.record();
        EXPECT_TRUE(process::runsAs(static_cast<std::uint32_t>(server), SERVER, true)) << "the launcher's server was killed";
        EXPECT_TRUE(host.messages().empty());

        // a stop waits for a start under way, then stops what it started
        launcher.emplace(host / "conf");
        std::atomic<bool> stopped{false};
        std::thread stop([&] {
            supervisor.serverStop();
            stopped = true;
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_FALSE(stopped);
        EXPECT_FALSE(fs::exists(host / "record"));
        launcher.reset();
        stop.join();
        EXPECT_EQ(host.record(), "stop.sh\n");
        int status = 0;
        EXPECT_TRUE(waitFor(5, [&] { return ::waitpid(server, &status, WNOHANG) == server; }));

        // a turn kept past the limit (twice the start's wait here): the start fails, nothing else is done
        testsupport::writeText(host / "nginx.pid", "1");
        launcher.emplace(host / "conf");
        supervisor.serverStart();
        EXPECT_EQ(host.record(), "stop.sh\n");
        EXPECT_EQ(readText(host / "nginx.pid"), "1");
        EXPECT_EQ(host.messages(), std::vector<std::string>{box("Failed to run application")});
    });
}

// A pid file whose number names no server of this user reads as stopped, and that process is never
// signalled; a start then runs the start script.
TEST_F(FakeHostTest, AStalePidFileNamesNoServer)
{
    const char* kinds[] = {"another program", "zombie", "another user"};
    for (const std::string kind : kinds) {
        SCOPED_TRACE(kind);
        apitest::asTestUser([&] {
            FakeHost host("/usr/bin/sleep");
            writeScript(host / "start.sh", RECORD);
            pid_t pid = 1;
            if (kind == "another program")
                pid = FakeHost::spawn("/usr/bin/sleep", {"300"});
            if (kind == "zombie") {
                pid = FakeHost::spawn(host / SERVER, {"0"});
                ASSERT_TRUE(waitFor(5, [&] { return !process::isRunning(static_cast<std::uint32_t>(pid)); }));
            }
            testsupport::writeText(host / "nginx.pid", std::to_string(pid));
            EXPECT_FALSE(control_panel::isRunning());
            EXPECT_EQ(control_panel::serverPid(), 0u);

            OrvexSignerHost supervisor(noSession);
            EXPECT_FALSE(supervisor.info().running);
            supervisor.serverStop();
            EXPECT_EQ(host.record(), "start.sh\n") << "started, never stopped";
            if (kind != "another user") {
                int status = 0;
                EXPECT_EQ(::waitpid(pid, &status, WNOHANG), kind == "zombie" ? pid : 0) << "not signalled";
                if (kind == "another program") {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        });
    }
}

// The login session against the stored one, through the stand-in core library's property store.
struct SessionCase {
    const char* name;
    json answer;          // the answer of the property read (command 12)
    std::uint32_t current;
    const char* record;   // the scripts that ran
    bool stored;          // the current id was written
};

class LoginSessionChange : public FakeHostTest, public ::testing::WithParamInterface<SessionCase>
{
};

TEST_P(LoginSessionChange, StopsAServerOfAnotherLogin)
{
    const SessionCase c = GetParam();
    apitest::asTestUser([&] {
        FakeHost host(FAKE_SERVER);
        host.installCore({{"answers", {{"12", c.answer}}}});
        host.startServer({host / "port"});
        ASSERT_TRUE(waitFile(host / "port", 5));

        OrvexSignerHost supervisor([&] { return c.current; });
        EXPECT_EQ(host.record(), c.record);
        const json expected{{{"key", "QS_USER_LAST_SID"}, {"value", c.current}}};
        EXPECT_EQ(host.propertyWrites(), c.stored ? std::vector<json>{expected} : std::vector<json>{});
        EXPECT_TRUE(control_panel::isRunning());
        EXPECT_TRUE(host.messages().empty());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginSessionChange,
    ::testing::Values(SessionCase{"same", {{"result", {{"QS_USER_LAST_SID", 7}}}}, 7, "", false},
                      SessionCase{"other", {{"result", {{"QS_USER_LAST_SID", 7}}}}, 8, "stop.sh\nstart.sh\n", true},
                      SessionCase{"failed call", {{"result", {{"QS_USER_LAST_SID", 7}}}}, 0, "stop.sh\nstart.sh\n", true},
                      SessionCase{"unreadable", {{"error", 200}}, 8, "", true},
                      SessionCase{"not a number", {{"result", {{"QS_USER_LAST_SID", "7"}}}}, 8, "", true},
                      SessionCase{"missing", {{"result", json::array()}}, 8, "", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

TEST_F(FakeHostTest, EveryServerCommandReachesItsAction)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        const auto supervisor = OrvexSignerHost::instance();
        ASSERT_TRUE(waitFile(host / "port", 5));
        OrvexSignerHost::Info info;
        ASSERT_TRUE(waitFor(5, [&] { return (info = supervisor->info()).running; }));

        for (const COMMAND_ID id : {START_SERVER, STOP_SERVER, BROWSE_LOGS_FOLDER, CLEAR_CACHE, SET_LOG_LEVEL,
                                    OPEN_ZIP_WITH_INFO, REPORT_PROBLEM, OPEN_DOCUMENTATION, OPEN_ORVEXCOM, OPEN_OFFER,
                                    OPEN_TEST_WEBPAGE, CLEAR_SAVED_PASSWORDS})
            EXPECT_EQ(control_panel::createServerCommand(id)->id(), id);
        EXPECT_EQ(OrvexSignerHost::instance(), supervisor) << "one supervisor";

        // the diagnostic archive's folder opens once the archive is made there
        fs::create_directories(host / "tmp");
        for (const COMMAND_ID id : {BROWSE_LOGS_FOLDER, OPEN_ZIP_WITH_INFO, OPEN_DOCUMENTATION, OPEN_ORVEXCOM,
                                    OPEN_OFFER, OPEN_TEST_WEBPAGE, REPORT_PROBLEM})
            control_panel::createServerCommand(id)->execute();
        // links are opened without waiting for the opener
        const std::string link = "https://" + control_panel::serverAddressStr(info.port);
        const std::vector<std::string> expected{host / "logs",        host / "tmp",       ORVEX_DOCUMENTATION_LINK,
                                                ORVEX_ORVEXCOM_LINK, ORVEX_OFFER_LINK, link};
        EXPECT_TRUE(waitFor(5, [&] { return lines(readText(host / "opened")).size() >= expected.size(); }));
        // every opener runs beside the panel, so they end in any order
        auto opened = lines(readText(host / "opened"));
        std::sort(opened.begin(), opened.end());
        auto sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(opened, sorted);
        EXPECT_EQ(host.record(), "start.sh\n");
        EXPECT_TRUE(host.messages().empty());

        control_panel::createServerCommand(STOP_SERVER)->execute();
        EXPECT_FALSE(control_panel::isRunning());
        control_panel::createServerCommand(START_SERVER)->execute();
        EXPECT_TRUE(control_panel::isRunning());
        EXPECT_EQ(host.record(), "start.sh\nstop.sh\nstart.sh\n");

        // a logs folder that cannot be opened
        fs::remove_all(host / "logs");
        control_panel::createServerCommand(BROWSE_LOGS_FOLDER)->execute();
        EXPECT_EQ(host.messages(), std::vector<std::string>{box("Failed to open directory with logs")});
    });
}

TEST_F(FakeHostTest, ANewLogLevelRestartsARunningServerOnly)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        OrvexSignerHost supervisor(noSession);
        const std::uint32_t first = orvex_signer::hostPid();

        // the level held: neither the file nor the server is touched
        const auto written = fs::last_write_time(host / "conf/nginx.conf");
        NginxConf::setChooseLogLevel(0);
        supervisor.setLoglevel();
        EXPECT_EQ(fs::last_write_time(host / "conf/nginx.conf"), written);
        EXPECT_EQ(orvex_signer::hostPid(), first);

        NginxConf::setChooseLogLevel(2);
        supervisor.setLoglevel();
        EXPECT_EQ(readText(host / "conf/nginx.conf"), "error_log logs/error.log debug;\n");
        EXPECT_EQ(host.record(), "start.sh\nstop.sh\nstart.sh\n");
        EXPECT_NE(orvex_signer::hostPid(), first);
        EXPECT_TRUE(control_panel::isRunning());

        supervisor.serverStop();
        NginxConf::setChooseLogLevel(1);
        supervisor.setLoglevel();
        EXPECT_EQ(readText(host / "conf/nginx.conf"), "error_log logs/error.log info;\n");
        EXPECT_EQ(host.record(), "start.sh\nstop.sh\nstart.sh\nstop.sh\n") << "stays stopped";
        EXPECT_TRUE(host.messages().empty());

        testsupport::writeText(host / "conf/nginx.conf", "events {}\n");
        supervisor.setLoglevel();
        EXPECT_EQ(host.messages(), std::vector<std::string>{box("Can not open the nginx config-file")});
    });
}

TEST_F(FakeHostTest, ClearingTheCacheAsksFirst)
{
    const struct {
        const char* name;
        bool yes;
        bool library;
        int answer;
        const char* message; // empty: none
    } cases[] = {{"yes", true, true, 1, "Cache was cleared"},
                 {"no", false, true, 1, ""},
                 {"zero", true, true, 0, "Error of cache clear"},
                 {"no library", true, false, 1, "Error of cache clear"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apitest::asTestUser([&] {
            FakeHost host(FAKE_SERVER);
            if (c.library)
                host.installCore({{"clearCache", c.answer}, {"installId", std::string(64, '1')}});
            OrvexSignerHost supervisor(noSession);
            host.coreCalls();
            ScriptedToolkit& dialogs = host.freshToolkit();
            dialogs.addPanelAnswers({c.yes ? toolkit::scripted::yes() : toolkit::scripted::no()});
            if (c.yes)
                dialogs.addPanelAnswers({toolkit::scripted::ok()});
            supervisor.clearCache();
            const auto transcript = dialogs.transcript();
            ASSERT_FALSE(transcript.empty());
            EXPECT_NE(transcript[0].find("Attention! Clearing the cache"), std::string::npos) << transcript[0];
            EXPECT_EQ(host.messages(), std::string(c.message).empty() ? std::vector<std::string>{}
                                                                      : std::vector<std::string>{box(c.message)});
            const auto calls = host.coreCalls();
            const bool cleared = std::find(calls.begin(), calls.end(), json("QS_clearCache")) != calls.end();
            EXPECT_EQ(cleared, c.yes && c.library);
            if (c.library) {
                EXPECT_EQ(control_panel::ORVEXSigner::getInstallId().substr(0, 2), "11") << "installation id kept";
            }
        });
    }
}

TEST_F(FakeHostTest, SavedPasswordsAreClearedHereAndQueuedForThePages)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        host.installCore(json::object());
        OrvexSignerHost supervisor(noSession);
        host.coreCalls();
        supervisor.clearSavedPasswords();
        const auto calls = host.coreCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], json::array({17, json::object()}));
        EXPECT_EQ(calls[1], json::array({13, {{"properties", {{{"key", "qs_commands"}, {"value", {17}}}}}}}));
        EXPECT_TRUE(host.messages().empty());

        host.scriptCore({{"answers", {{"17", {{"error", 502}}}}}});
        supervisor.clearSavedPasswords();
        EXPECT_EQ(host.coreCalls().size(), 1u) << "nothing queued after a failed clearing";
        host.scriptCore({{"answers", {{"13", {{"error", 200}}}}}});
        supervisor.clearSavedPasswords();
        // each with the core's cause below it
        EXPECT_EQ(host.messages(),
                  (std::vector<std::string>{box("Error deleting saved passwords\nscripted failure"),
                                            box("Error deleting saved passwords\nscripted failure")}));
    });
}

TEST_F(FakeHostTest, LanguageAndPortSettings)
{
    apitest::asTestUser([] {
        FakeHost host(FAKE_SERVER);
        host.installCore(json::object());
        const auto answer = [&](const json& value) {
            host.scriptCore({{"answers", {{"12", {{"result", value}}}}}});
        };
        const struct {
            json value;
            Language language;
        } languages[] = {{{{"qs_language", "ru"}}, Language::RU},
                         {{{"qs_language", "en"}}, Language::EN},
                         {{{"qs_language", "uk"}}, Language::UK},
                         {{{"qs_language", "xx"}}, orvex_signer::language()},
                         {{{"qs_language", 1}}, orvex_signer::language()},
                         {json::array(), orvex_signer::language()}};
        for (const auto& c : languages) {
            answer(c.value);
            EXPECT_EQ(control_panel::getLanguage(), c.language) << c.value;
        }
        const auto reads = host.coreCalls();
        EXPECT_EQ(std::count(reads.begin(), reads.end(), json::array({12, {{"keys", {"qs_language"}}}})), 6);

        answer(json::array());
        EXPECT_TRUE(control_panel::getPortAutoSelectSetting());
        answer({{"qs_port_autoselect", false}});
        EXPECT_FALSE(control_panel::getPortAutoSelectSetting());
        answer({{"qs_port_autoselect", "false"}});
        EXPECT_TRUE(control_panel::getPortAutoSelectSetting());

        host.coreCalls();
        control_panel::setPortAutoSelect(true);
        EXPECT_TRUE(host.messages().empty());
        control_panel::setPortAutoSelect(false);
        EXPECT_EQ(host.propertyWrites(), (std::vector<json>{{{{"key", "qs_port_autoselect"}, {"value", true}}},
                                                            {{{"key", "qs_port_autoselect"}, {"value", false}}}}));
        ASSERT_EQ(host.messages().size(), 1u);
        EXPECT_NE(host.messages()[0].find("You have disabled automatic port selection"), std::string::npos);

        EXPECT_TRUE(control_panel::setLanguageSetting(Language::UK));
        const auto calls = host.coreCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], json::array({13, {{"properties", {{{"key", "qs_language"}, {"value", "uk"}}}}}}));
        EXPECT_EQ(calls[1], json::array({4, json::object()}));

        control_panel::setLanguage(Language::RU);
        EXPECT_EQ(control_panel::localization().language(), Language::RU);
        EXPECT_EQ(orvex_signer::localization().language(), Language::RU);
        EXPECT_EQ(qs::localization().language(), Language::RU);
    });
}

} // namespace
