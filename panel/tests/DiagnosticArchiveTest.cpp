// The diagnostic archive as the panel builds it, as the unprivileged test user: a host folder of the
// test's own with a stand-in server that listens, the stand-in core library, crash reports in the
// user's crash-report folder and fixture installation log and package status file.

#include "api/testing/ApiTestSupport.h"
#include "base/fs/Catalog.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Folders.h"
#include "base/system/Installation.h"
#include "base/text/Strings.h"
#include "panel/src/ORVEXSigner.h"
#include "panel/src/OrvexSignerHost.h"
#include "panel/src/PanelSettings.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/diagnostics/EmailContent.h"
#include "vaviravozor/front/Process.h"
#include "vaviravozor/front/Wait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

namespace fs = std::filesystem;
using control_panel::OrvexSignerHost;
using nlohmann::json;

constexpr char SERVER[] = "ORVEXSignerHost";

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeScript(const std::string& path, const std::string& body)
{
    testsupport::writeText(path, "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 9\n" + body);
    ::chmod(path.c_str(), 0755);
}

std::string shell(const std::string& command)
{
    return testsupport::run(command).output;
}

// The installed host folder of the test user with a listening stand-in server and the stand-in core
// library; the server ends with the fixture.
class DiagnosticHost
{
  public:
    explicit DiagnosticHost(const json& coreScript) : host_(orvex_signer::installPath())
    {
        const std::string app =
            filesys::catalog::userHome() + "/Applications/ORVEX Darezu.app/Contents/MacOS";
        for (const auto& folder : {host_ + "/conf", host_ + "/logs", host_ + "/tmp", app})
            fs::create_directories(folder);
        fs::permissions(host_ + "/tmp", fs::perms::owner_all);
        testsupport::writeText(app + "/Vaviravozor", "");
        testsupport::writeText(host_ + "/conf/nginx.conf", "error_log logs/error.log error;\n");
        fs::create_symlink(FAKE_SERVER, host_ + "/" + SERVER);
        writeScript(host_ + "/start.sh", "./ORVEXSignerHost port &\necho $! > nginx.pid\n");
        writeScript(host_ + "/stop.sh", "kill \"$(cat nginx.pid)\"\n");
        fs::copy_file(FAKE_CORE, host_ + "/libORVEXSigner.so");
        testsupport::writeText(host_ + "/core-script.json", coreScript.dump());
        ::setenv("FAKE_CORE_SCRIPT", (host_ + "/core-script.json").c_str(), 1);
        ::setenv("FAKE_CORE_LOG", (host_ + "/core-log").c_str(), 1);
        ::setenv("RECORDING_OPENER_LOG", (host_ + "/opened").c_str(), 1);
        control_panel::localization().setLanguage(Language::EN);
    }
    ~DiagnosticHost()
    {
        process::killByName(SERVER);
        std::error_code ignored;
        fs::remove_all(filesys::catalog::userHome() + "/Applications", ignored);
    }
    DiagnosticHost(const DiagnosticHost&) = delete;
    DiagnosticHost& operator=(const DiagnosticHost&) = delete;

    std::string operator/(const std::string& name) const { return host_ + "/" + name; }
    const std::string& path() const { return host_; }

    // Starts the server through the supervisor and waits until it reads as running (a whole second).
    OrvexSignerHost::Info startServer() const
    {
        OrvexSignerHost::Info info;
        EXPECT_TRUE(waitFor(5, [&] { return (info = OrvexSignerHost::instance()->info()).running; }));
        return info;
    }
    // How often the core library was asked for a new session.
    int sessionsOpened() const
    {
        int opened = 0;
        std::istringstream log(readText(host_ + "/core-log"));
        for (std::string line; std::getline(log, line);)
            opened += json::parse(line).value("id", 0) == 10 ? 1 : 0;
        return opened;
    }

  private:
    std::string host_;
};

// The core library's answers: one CSP crypto type, the readers vpcd's two slots show, a crash summary.
// The panel's first session has expired, as one idle for more than 600 s has.
const json CORE_SCRIPT{{"answers",
                        {{"151", {{"result", {"cryptopro"}}}},
                         {"158", {{"result", {{"shortName", "cryptopro"}}}}},
                         {"155", {{"result", "5.0.12000"}}},
                         {"113", {{"result", {"Virtual PCD 00 00", "Virtual PCD 00 01"}}}},
                         {"18", {{"result", {{"crashCount", 1}, {"lastCrashDate", "2026-12-01"}}}}}}},
                       {"expired", {"S1"}}};

std::string zipListing(const std::string& archive)
{
    return shell("unzip -Z1 '" + archive + "' 2>&1");
}

// What unzip should list: the logs folder's readable regular files in listing order, then nginx.conf.
std::string expectedListing(const std::string& logs, const std::vector<std::string>& leftOut)
{
    std::string names;
    for (const auto& name : filesys::listFolderFiles(logs, true, false, false))
        if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end())
            names += name + "\n";
    return names + "nginx.conf\n";
}

bool sudoMember()
{
    const auto groups = qs::splitVector(qs::trim(shell("id -nG")), ' ', true, false);
    return std::find(groups.begin(), groups.end(), "sudo") != groups.end() ||
           std::find(groups.begin(), groups.end(), "wheel") != groups.end();
}

std::string expectedBody(const DiagnosticHost& host, const OrvexSignerHost::Info& info)
{
    const std::string machine = qs::trim(shell("uname -m"));
    std::string text = "\r\n\r\n--\r\n\r\n";
    text += "Library version: " + control_panel::ORVEXSigner::getVersion() + "\r\n";
    text += "Port: " + info.port + "\r\nAddress: 127.0.0.1\r\nServer status: Running\r\n\r\n";
    text += "ID:\r\n" + control_panel::ORVEXSigner::getInstallId() + "\r\n\r\n";
    text += "Install path: " + host.path() + "\r\n\r\n";
    text += "User: " + qs::trim(shell("id -un")) + (sudoMember() ? " (admin)" : "") + "\r\n\r\n";
    text += "Crash info:\r\n    Last month crash count: 1\n    Last crash date: 2026-12-01\r\n\r\n";
    text += "Proxy settings (off):\n    Server: -\n    Override: -\r\n\r\n";
    text +=
        "OS info: " + qs::trim(shell("uname -sr")) + (machine == "aarch64" ? " arm64" : " x64") + "\r\n\r\n";
    text += "Browsers:\n    Chrome 120.0.6099.199-1\n    Chromium 120.0.6099.129-1~deb12u1\n"
            "    Firefox 115.6.0esr-1~deb12u1\n    Opera 106.0.4998.19\n    Yandex 23.11.1.822-1\r\n\r\n";
    text += "Available crypto types:\r\n    cryptopro 5.0.12000\r\n\r\n";
    text += "List readers:\r\n    Virtual PCD 00 00\n    Virtual PCD 00 01\r\n\r\n";
    return text;
}

std::string processBlock(std::uint32_t pid)
{
    const std::string name = qs::trim(readText("/proc/" + std::to_string(pid) + "/comm"));
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto fields = qs::splitVector(stat.substr(stat.rfind(')') + 2), ' ', false, false);
    return "Name:      " + name + "\r\nID:        " + std::to_string(pid) + "\r\nParent ID: " + fields.at(1) +
           "\r\n\r\n";
}

class DiagnosticArchiveTest : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(DiagnosticArchiveTest, ArchiveOfLogsCollectorsAndConfiguration)
{
    apitest::asTestUser([] {
        DiagnosticHost host(CORE_SCRIPT);
        const auto info = host.startServer();
        const std::string logs = host / "logs";
        testsupport::writeText(logs + "/error.log", "an error of the server\n");
        // a file over the size cap and an unreadable one stay out; the archive is still made
        std::ofstream(logs + "/huge.log").close();
        fs::resize_file(logs + "/huge.log", 65ull * 1024 * 1024);
        testsupport::writeText(logs + "/unreadable.log", "x");
        ::chmod((logs + "/unreadable.log").c_str(), 0);
        const std::string reports = filesys::catalog::userHome() + "/Library/Logs/DiagnosticReports";
        fs::create_directories(reports);
        for (const char* name :
             {"QSHControlPanel_2021-03-01-101010_Mac.crash", "ORVEXSignerHost_2021-03-02-101010_h.CRASH",
              "Vaviravozor_2021-03-03-101010_h.crash", "Other_2021-03-01-101010_Mac.crash",
              "QSHControlPanel.crash"})
            testsupport::writeText(reports + "/" + name, std::string("report ") + name);

        ::umask(022);
        const std::string archive = email_content::makeZipFileWithAttachments(true);
        EXPECT_EQ(archive, host / "tmp/info.zip");

        EXPECT_EQ(zipListing(archive), expectedListing(logs, {"huge.log", "unreadable.log"}));
        EXPECT_EQ(testsupport::run("unzip -tq '" + archive + "' >/dev/null").status, 0);
        struct stat status {
        };
        ASSERT_EQ(::stat(archive.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        EXPECT_EQ(readText(logs + "/info.log"), expectedBody(host, info));
        EXPECT_EQ(shell("unzip -p '" + archive + "' info.log"), readText(logs + "/info.log"));
        // the panel's first session had expired: it was opened again once, and the sections are there
        EXPECT_EQ(host.sessionsOpened(), 2);

        EXPECT_EQ(readText(logs + "/install.log"), readText(INSTALL_LOG_FIXTURE));
        for (const char* name :
             {"QSHControlPanel_2021-03-01-101010_Mac.crash", "ORVEXSignerHost_2021-03-02-101010_h.CRASH",
              "Vaviravozor_2021-03-03-101010_h.crash"})
            EXPECT_EQ(readText(logs + "/" + name), std::string("report ") + name);
        EXPECT_FALSE(fs::exists(logs + "/Other_2021-03-01-101010_Mac.crash"));
        EXPECT_FALSE(fs::exists(logs + "/QSHControlPanel.crash"));

        // the server's listening socket, as ss shows it, with the process that holds it
        const std::string listening = "127.0.0.1:" + info.port;
        EXPECT_NE(shell("ss -Htln").find(listening), std::string::npos);
        const std::uint32_t worker = process::getChildPid(orvex_signer::hostPid());
        EXPECT_NE(readText(logs + "/tcp-connections.log")
                      .find("Local address:  " + listening +
                            "\r\nRemote address: 0.0.0.0:0\r\nState:          "
                            "LISTEN\r\nProcess ID:     " +
                            std::to_string(worker) + "\r\n\r\n"),
                  std::string::npos)
            << readText(logs + "/tcp-connections.log");

        const std::string processes = readText(logs + "/process-list.log");
        EXPECT_NE(processes.find(processBlock(::getpid())), std::string::npos) << processBlock(::getpid());
        EXPECT_NE(processes.find(processBlock(::getppid())), std::string::npos) << processBlock(::getppid());
    });
}

TEST_F(DiagnosticArchiveTest, WithoutBodyAnOlderInfoLogStaysAndASecondRunReplacesTheArchive)
{
    apitest::asTestUser([] {
        DiagnosticHost host(CORE_SCRIPT);
        const std::string logs = host / "logs";
        testsupport::writeText(logs + "/info.log", "an older text");
        testsupport::writeText(logs + "/process-list.log", "an older list");
        testsupport::writeText(host / "tmp/info.zip", "an older archive");
        const std::string archive = email_content::makeZipFileWithAttachments(false);
        ASSERT_EQ(archive, host / "tmp/info.zip");
        EXPECT_EQ(readText(logs + "/info.log"), "an older text");
        EXPECT_EQ(shell("unzip -p '" + archive + "' info.log"), "an older text");
        EXPECT_NE(readText(logs + "/process-list.log"), "an older list");
        EXPECT_EQ(zipListing(archive), expectedListing(logs, {}));
        // no crash-report folder: that collector ends and the others go on
        EXPECT_TRUE(fs::exists(logs + "/install.log"));
    });
}

TEST_F(DiagnosticArchiveTest, WithoutTheCoreLibraryItsSectionsAreMissingAndItsTextsADash)
{
    apitest::asTestUser([] {
        DiagnosticHost host(CORE_SCRIPT);
        fs::remove(host / "libORVEXSigner.so");
        const std::string text = email_content::body();
        EXPECT_NE(text.find("Library version: -\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ID:\r\n-\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Crash info:\r\n    -\r\n\r\nProxy settings"), std::string::npos) << text;
        EXPECT_NE(text.find("Browsers:"), std::string::npos);
        EXPECT_EQ(text.find("Available crypto types:"), std::string::npos) << text;
        EXPECT_EQ(text.find("List readers:"), std::string::npos) << text;
    });
}

// Whatever lies in the logs folder under a collector's name or beside the logs, the archive takes only
// regular files with one name and the collectors write through no link: files outside (the key file
// among them) are neither packed nor changed.
TEST_F(DiagnosticArchiveTest, LinksInTheLogsFolderAreNeitherPackedNorWrittenThrough)
{
    apitest::asTestUser([] {
        DiagnosticHost host(CORE_SCRIPT);
        const std::string logs = host / "logs";
        const std::string home = filesys::catalog::userHome();
        const std::string keys = home + "/.orvexsigner.keys";
        testsupport::writeText(keys, "the installation keys");
        ::chmod(keys.c_str(), 0600);
        const std::string outside = home + "/Library/outside";
        fs::create_directories(outside);
        const std::vector<std::string> targets{"info", "process-list", "install", "report", "hard"};
        for (const auto& name : targets)
            testsupport::writeText(outside + "/" + name, "outside " + name);
        // links named like collector files, to files outside
        fs::create_symlink(outside + "/info", logs + "/info.log");
        fs::create_symlink(outside + "/process-list", logs + "/process-list.log");
        fs::create_symlink(outside + "/install", logs + "/install.log");
        fs::create_hard_link(outside + "/hard", logs + "/tcp-connections.log");
        // links to be packed: the key file, a file outside; a pipe that nobody writes
        fs::create_symlink(keys, logs + "/keys.log");
        fs::create_hard_link(keys, logs + "/keys-hard.log");
        ASSERT_EQ(::mkfifo((logs + "/pipe.log").c_str(), 0600), 0);
        testsupport::writeText(logs + "/error.log", "an error of the server\n");
        // a crash report that is a link to a file outside, and one that is a report, linked to in logs
        const std::string reports = home + "/Library/Logs/DiagnosticReports";
        fs::create_directories(reports);
        fs::create_symlink(outside + "/report", reports + "/Vaviravozor_2021-03-03-101010_h.crash");
        fs::create_symlink(outside + "/report", logs + "/QSHControlPanel_2021-03-01-101010_Mac.crash");
        testsupport::writeText(reports + "/QSHControlPanel_2021-03-01-101010_Mac.crash", "a report");

        const std::string archive = email_content::makeZipFileWithAttachments(true);
        ASSERT_EQ(archive, host / "tmp/info.zip");

        for (const auto& name : targets)
            EXPECT_EQ(readText(outside + "/" + name), "outside " + name) << name;
        EXPECT_EQ(readText(keys), "the installation keys");
        for (const char* link : {"info.log", "process-list.log", "install.log", "keys.log",
                                 "QSHControlPanel_2021-03-01-101010_Mac.crash"})
            EXPECT_TRUE(fs::is_symlink(logs + "/" + link)) << link;
        EXPECT_FALSE(fs::exists(logs + "/Vaviravozor_2021-03-03-101010_h.crash"));
        const std::string listing = zipListing(archive);
        EXPECT_EQ(listing, "error.log\nnginx.conf\n") << listing;
        EXPECT_EQ(shell("unzip -p '" + archive + "' | grep -c 'installation keys\\|outside'"), "0\n");
    });
}

// The panel's command: the archive's folder opens; with a logs folder that cannot be listed, the logs
// folder opens instead.
TEST_F(DiagnosticArchiveTest, TheCommandOpensTheArchiveFolderOrTheLogsFolder)
{
    apitest::asTestUser([] {
        DiagnosticHost host(CORE_SCRIPT);
        const auto supervisor = OrvexSignerHost::instance();
        supervisor->openZipWithInfo();
        EXPECT_TRUE(fs::exists(host / "tmp/info.zip"));
        ::chmod((host / "logs").c_str(), 0);
        fs::remove(host / "tmp/info.zip");
        supervisor->openZipWithInfo();
        ::chmod((host / "logs").c_str(), 0775);
        EXPECT_FALSE(fs::exists(host / "tmp/info.zip"));
        // the openers run beside the panel: both folders are opened, in either order
        const std::string tmpThenLogs = host / "tmp\n" + host / "logs\n";
        const std::string logsThenTmp = host / "logs\n" + host / "tmp\n";
        EXPECT_TRUE(waitFor(5, [&] { return readText(host / "opened").size() >= tmpThenLogs.size(); }));
        const std::string opened = readText(host / "opened");
        EXPECT_TRUE(opened == tmpThenLogs || opened == logsThenTmp) << opened;
    });
}

// An archive that cannot be written (its folder read-only, or a full disk) is an error the user is told,
// not a folder opened with no archive in it.
TEST_F(DiagnosticArchiveTest, AnArchiveThatCannotBeWrittenIsToldAndTheLogsOpen)
{
    apitest::asTestUser([] {
        DiagnosticHost host(CORE_SCRIPT);
        control_panel::setLanguage(Language::EN);
        ::chmod((host / "tmp").c_str(), 0500);
        EXPECT_THROW(email_content::makeZipFileWithAttachments(false), filesys::WriteFileError);
        ::testing::internal::CaptureStderr();
        OrvexSignerHost::instance()->openZipWithInfo();
        const std::string told = ::testing::internal::GetCapturedStderr();
        ::chmod((host / "tmp").c_str(), 0700);
        EXPECT_NE(told.find("Error writing file \"" + host / "tmp/info.zip\""), std::string::npos) << told;
        EXPECT_FALSE(fs::exists(host / "tmp/info.zip"));
        EXPECT_TRUE(waitFor(5, [&] { return !readText(host / "opened").empty(); }));
        EXPECT_EQ(readText(host / "opened"), host / "logs\n");
    });
}

} // namespace
