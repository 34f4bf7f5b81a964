// The diagnostic archive's parts that need no installation: the crash-report names, the collector
// texts, the browser versions of a package status file, the OS line, the text tasks and the packing of
// a logs folder.

#include "base/fs/FileIOError.h"
#include "base/fs/tests/TestSupport.h"
#include "base/system/IpConversion.h"
#include "panel/src/PanelTexts.h"
#include "panel/src/diagnostics/AttachmentArchive.h"
#include "panel/src/diagnostics/BrowserVersions.h"
#include "panel/src/diagnostics/Collectors.h"
#include "panel/src/diagnostics/DiagnosticTasks.h"
#include "panel/src/diagnostics/Sections.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using testsupport::TempFolder;

constexpr std::uint64_t MIB = 1024 * 1024;

// The entry names unzip lists, one a line.
std::string zipListing(const std::string& archive)
{
    const auto listed = testsupport::run("unzip -Z1 '" + archive + "' 2>&1");
    return listed.status == 0 ? listed.output : "unzip failed: " + listed.output;
}

bool zipTestPasses(const std::string& archive)
{
    return testsupport::run("unzip -tq '" + archive + "' >/dev/null 2>&1").status == 0;
}

// The regular files of a folder in the order the system lists them, one a line, as unzip would list them.
std::string listingOrder(const std::string& folder, const std::vector<std::string>& then)
{
    std::string names;
    const auto listed = testsupport::run("ls -U1 '" + folder + "'");
    std::istringstream lines(listed.output);
    for (std::string name; std::getline(lines, name);)
        if (fs::is_regular_file(fs::symlink_status(folder + "/" + name)))
            names += name + "\n";
    for (const auto& name : then)
        names += name + "\n";
    return names;
}

void sparseFile(const std::string& path, std::uint64_t size)
{
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

TEST(DiagnosticsTest, CrashReportsAreTakenByTheirProgramName)
{
    const struct {
        const char* name;
        const char* program;
    } cases[] = {
        {"QSHControlPanel_2021-03-01-101010_Mac.crash", "QSHControlPanel"},
        {"QSHControlPanel_2021-03-01-101010_Mac.CRASH", "QSHControlPanel"},
        {"ORVEXSignerHost_2021-03-01-101010_host.crash", "ORVEXSignerHost"},
        {"Vaviravozor_2021-03-01-101010_host.Crash", "Vaviravozor"},
        {"Other_2021-03-01-101010_Mac.crash", "Other"},
        // the longest beginning: a third "_" stays with the program name
        {"Vaviravozor_x_2021-03-01_host.crash", "Vaviravozor_x"},
        {"QSHControlPanel.crash", ""},
        {"QSHControlPanel_2021-03-01-101010.crash", ""},
        {"QSHControlPanel_2021_Mac.log", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(email_content::crashReportProgram(c.name), c.program) << c.name;
}

// The program names agree with a regular-expression search of the same pattern on short names made of
// the characters that matter, and a long name full of "_" takes no noticeable time.
TEST(DiagnosticsTest, CrashReportNamesAgreeWithTheRegularExpression)
{
    const std::regex pattern("(.*)(_)(.*)(_)(.*)(.crash)", std::regex::ECMAScript | std::regex::icase);
    const std::string alphabet = "_crashCRASH.x\n\r";
    std::mt19937 random(49);
    for (int i = 0; i < 20000; ++i) {
        std::string name(random() % 16, ' ');
        for (auto& c : name)
            c = alphabet[random() % alphabet.size()];
        std::smatch match;
        const std::string expected = std::regex_search(name, match, pattern) ? match[1].str() : "";
        ASSERT_EQ(email_content::crashReportProgram(name), expected) << name;
    }
    std::string crowded;
    for (int i = 0; i < 126; ++i)
        crowded += "a_";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(email_content::crashReportProgram(crowded + "x.crasx"), "");
    EXPECT_EQ(email_content::crashReportProgram(crowded + "x.crash"), crowded.substr(0, crowded.size() - 3));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

TEST(DiagnosticsTest, ConnectionAndProcessBlocks)
{
    detector::TcpConnection listening;
    listening.pid = 4242;
    listening.state = "LISTEN";
    listening.localIp = conv::stringToIp("127.0.0.1");
    listening.localPort = 1111;
    detector::TcpConnection established;
    established.pid = 7;
    established.state = "ESTABLISHED";
    established.localPort = 5;
    established.remoteIp = conv::stringToIp("10.1.2.3");
    established.remotePort = 443;
    EXPECT_EQ(email_content::tcpConnectionsText({listening, established}),
              "Local address:  127.0.0.1:1111\r\nRemote address: 0.0.0.0:0\r\nState:          LISTEN\r\n"
              "Process ID:     4242\r\n\r\n"
              "Local address:  0.0.0.0:5\r\nRemote address: 10.1.2.3:443\r\nState:          ESTABLISHED\r\n"
              "Process ID:     7\r\n\r\n");
    EXPECT_EQ(email_content::tcpConnectionsText({}), "");

    process::Info panel;
    panel.name = L"QSHControlPanel";
    panel.pid = 300;
    panel.ppid = 1;
    process::Info cyrillic;
    cyrillic.name = L"\x0442\x0435\x0441\x0442";
    cyrillic.pid = 301;
    cyrillic.ppid = 300;
    EXPECT_EQ(email_content::processListText({panel, cyrillic}),
              "Name:      QSHControlPanel\r\nID:        300\r\nParent ID: 1\r\n\r\n"
              "Name:      \xD1\x82\xD0\xB5\xD1\x81\xD1\x82\r\nID:        301\r\nParent ID: 300\r\n\r\n");
}

TEST(DiagnosticsTest, InstalledBrowsersComeFromThePackageStatusFile)
{
    const auto versions = email_content::installedBrowsers(PACKAGE_STATUS_FIXTURE);
    const std::map<std::string, std::string> expected{{"Chrome", "120.0.6099.199-1"},
                                                      {"Chromium", "120.0.6099.129-1~deb12u1"},
                                                      {"Firefox", "115.6.0esr-1~deb12u1"},
                                                      {"Opera", "106.0.4998.19"},
                                                      {"Yandex", "23.11.1.822-1"}};
    EXPECT_EQ(versions, expected);
    EXPECT_TRUE(email_content::installedBrowsers("/nonexistent/status").empty());

    // the removed package whose configuration is left is not installed; a last paragraph without a
    // final line break still counts
    const std::string status = "Package: firefox\nStatus: deinstall ok config-files\nVersion: 99\n\n"
                               "Package: opera-stable\nVersion: 1.2\nStatus: install ok installed";
    EXPECT_EQ(email_content::installedVersion(status, "firefox"), "");
    EXPECT_EQ(email_content::installedVersion(status, "opera-stable"), "1.2");
    EXPECT_EQ(email_content::installedVersion(status, "opera"), "");
    EXPECT_EQ(email_content::installedVersion("", "opera-stable"), "");
}

TEST(DiagnosticsTest, BrowserSectionListsByNameAndIsTheHeadingAloneWithoutBrowsers)
{
    control_panel::localization().setLanguage(Language::EN);
    EXPECT_EQ(email_content::browsersText({}), "Browsers:");
    EXPECT_EQ(email_content::browsersText({{"Opera", "106"}, {"Chromium", "120"}, {"Yandex", ""}}),
              "Browsers:\n    Chromium 120\n    Opera 106");
}

TEST(DiagnosticsTest, OsLineShowsArm64ForAnArmMachine)
{
    control_panel::localization().setLanguage(Language::EN);
    EXPECT_EQ(email_content::osInfoText("Linux", "6.1.0-17-amd64", "x86_64"),
              "OS info: Linux 6.1.0-17-amd64 x64");
    EXPECT_EQ(email_content::osInfoText("Linux", "6.1.0-17-arm64", "aarch64"),
              "OS info: Linux 6.1.0-17-arm64 arm64");
    // the Russian template reaches the text as UTF-8, the arguments unchanged
    control_panel::localization().setLanguage(Language::RU);
    EXPECT_EQ(email_content::osInfoText("Linux", "6.1", "x86_64"),
              "\xD0\x98\xD0\xBD\xD1\x84\xD0\xBE\xD1\x80\xD0\xBC\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F \xD0\xBE "
              "\xD1\x81\xD0\xB8\xD1\x81\xD1\x82\xD0\xB5\xD0\xBC\xD0\xB5: Linux 6.1 x64");
    control_panel::localization().setLanguage(Language::EN);
}

TEST(DiagnosticsTest, ProxySectionOffAndFromTheSessionVariables)
{
    control_panel::localization().setLanguage(Language::EN);
    // a settings store of the test's own, empty, and the test's own variables
    const char* const names[] = {"GSETTINGS_BACKEND", "http_proxy", "HTTP_PROXY", "https_proxy",
                                 "HTTPS_PROXY",       "no_proxy",   "NO_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    EXPECT_EQ(email_content::getProxySettings(), "Proxy settings (off):\n    Server: -\n    Override: -");
    ::setenv("http_proxy", "http://someone:secret@proxy.example:3128/", 1);
    ::setenv("no_proxy", "localhost,.bank.example", 1);
    EXPECT_EQ(email_content::getProxySettings(),
              "Proxy settings (on):\n    Server: proxy.example:3128\n    Override: localhost;.bank.example");
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

TEST(DiagnosticsTest, TextTasksRunTogetherAndKeepTheirOrder)
{
    // each of the first two waits for the other to have started: they only end when run at once
    std::atomic<int> started{0};
    auto meeting = [&](std::string result) {
        return [&started, result] {
            ++started;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (started.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (started.load() < 2)
                throw std::runtime_error("ran alone");
            return result;
        };
    };
    const std::vector<email_content::TextTask> tasks{meeting("first"),
                                                     []() -> std::string { throw std::runtime_error("x"); },
                                                     meeting("second"), [] { return std::string("third"); }};
    EXPECT_EQ(email_content::runAsync(tasks, true), (std::vector<std::string>{"first", "second", "third"}));

    started = 0;
    EXPECT_THROW(email_content::runAsync(tasks, false), std::runtime_error);
}

class ArchiveTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fs::create_directories(folder / "logs");
        fs::create_directories(folder / "conf");
        fs::create_directories(folder / "tmp");
        testsupport::writeText(folder / "conf/nginx.conf", "error_log logs/error.log error;\n");
    }
    std::string logs() const { return folder / "logs"; }
    std::string conf() const { return folder / "conf/nginx.conf"; }
    std::string archive() const { return folder / "tmp/info.zip"; }

    TempFolder folder;
};

TEST_F(ArchiveTest, HoldsTheLogsInListingOrderThenTheConfigurationPrivately)
{
    for (const char* name :
         {"error.log", "access.log", "2026-12-01_10-00-00-crash.log", "info.log", "b", "a"})
        testsupport::writeText(logs() + "/" + name, std::string("content of ") + name);
    fs::create_directories(logs() + "/old");
    testsupport::writeText(logs() + "/old/inner.log", "not in the archive");
    // links are never followed: what they point to stays out
    testsupport::writeText(folder / "elsewhere.log", "through a link");
    fs::create_symlink(folder / "elsewhere.log", logs() + "/linked.log");
    fs::create_symlink(folder / "missing.log", logs() + "/dangling.log");

    const mode_t previous = ::umask(022);
    email_content::writeAttachmentArchive(logs(), conf(), archive());
    ::umask(previous);

    EXPECT_EQ(zipListing(archive()), listingOrder(logs(), {"nginx.conf"}));
    EXPECT_TRUE(zipTestPasses(archive()));
    struct stat status {
    };
    ASSERT_EQ(::stat(archive().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const auto shown = testsupport::run("unzip -p '" + archive() + "' nginx.conf");
    EXPECT_EQ(shown.output, "error_log logs/error.log error;\n");
    // nothing is left beside the archive
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "tmp"), fs::directory_iterator()), 1);
}

TEST_F(ArchiveTest, EmptyLogsAndMissingConfiguration)
{
    email_content::writeAttachmentArchive(logs(), conf(), archive());
    EXPECT_EQ(zipListing(archive()), "nginx.conf\n");

    testsupport::writeText(logs() + "/error.log", "e");
    fs::remove(conf());
    email_content::writeAttachmentArchive(logs(), conf(), archive());
    EXPECT_EQ(zipListing(archive()), "error.log\n");
    EXPECT_TRUE(zipTestPasses(archive()));
}

TEST_F(ArchiveTest, AnUnlistableLogsFolderThrowsAndAnUnwritableArchiveFails)
{
    EXPECT_THROW(email_content::writeAttachmentArchive(folder / "nothing", conf(), archive()),
                 filesys::ReadFolderError);
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_THROW(email_content::writeAttachmentArchive(logs(), conf(), folder / "no-folder/info.zip"),
                 filesys::WriteFileError);
}

TEST_F(ArchiveTest, FilesOverTheCapAreLeftOut)
{
    sparseFile(logs() + "/small.log", email_content::MAX_ATTACHMENT_SIZE);
    sparseFile(logs() + "/large.log", email_content::MAX_ATTACHMENT_SIZE + 1);
    testsupport::writeText(logs() + "/error.log", "e");
    email_content::writeAttachmentArchive(logs(), conf(), archive());
    std::string expected = listingOrder(logs(), {"nginx.conf"});
    expected.erase(expected.find("large.log\n"), std::string("large.log\n").size());
    EXPECT_EQ(zipListing(archive()), expected);
    EXPECT_TRUE(zipTestPasses(archive()));
}

// A 65 MiB file with the address space capped well below what reading it whole would take: the archive
// is still made, without it.
TEST_F(ArchiveTest, ALargeFileUnderACappedAddressSpace)
{
    sparseFile(logs() + "/error.log", 65 * MIB);
    testsupport::writeText(logs() + "/access.log", "a");
    const pid_t child = ::fork();
    if (child == 0) {
        std::ifstream statusFile("/proc/self/status");
        std::uint64_t sizeKib = 0;
        for (std::string line; std::getline(statusFile, line);)
            if (line.rfind("VmSize:", 0) == 0)
                sizeKib = std::stoull(line.substr(7));
        const rlimit cap{sizeKib * 1024 + 32 * MIB, sizeKib * 1024 + 32 * MIB};
        if (sizeKib == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0)
            ::_exit(3);
        try {
            email_content::writeAttachmentArchive(logs(), conf(), archive());
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string expected = listingOrder(logs(), {"nginx.conf"});
    expected.erase(expected.find("error.log\n"), std::string("error.log\n").size());
    EXPECT_EQ(zipListing(archive()), expected);
}

} // namespace
