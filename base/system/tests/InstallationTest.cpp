#include "base/system/Installation.h"
#include "base/system/ServerPidFile.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The folders from the home down to the installation folder, outermost first.
std::vector<std::string> installationFolders(const std::string& home)
{
    std::vector<std::string> folders;
    std::string path = home;
    for (const char* part : {"Library", "Application Support", "ORVEX", "ORVEX Darezu Host"})
        folders.push_back(path += std::string("/") + part);
    return folders;
}

// Runs in the test user's process: its home is a temporary folder of the test set-up, which other
// tests share (under the CTest resource lock "orvextest_home"); whatever was there before is put back.
bool checkInstallationFolder(const std::string& home)
{
    const auto folders = installationFolders(home);
    const std::string expected = folders.back();
    if (orvex_signer::installPath() != expected || orvex_signer::m_installPathCache != expected)
        return false;
    std::vector<std::string> made;
    for (const auto& folder : folders) {
        if (filesys::createFolder(folder))
            made.push_back(folder);
    }
    // Whatever an earlier run left at the pid file's place (a file, a link, a FIFO no one writes to) is
    // moved aside unread and put back afterwards.
    const std::string pidFile = expected + "/nginx.pid";
    const std::string setAside = pidFile + ".before-test";
    std::error_code noEntry;
    std::filesystem::remove(setAside, noEntry);
    std::filesystem::rename(pidFile, setAside, noEntry);
    const bool hadPidFile = !noEntry;

    bool ok = true;
    try {
        orvex_signer::hostPid();
        ok = false;
    } catch (const filesys::ReadFileError&) {
    }
    filesys::writeFile(pidFile, std::string_view("321\n"));
    ok = ok && orvex_signer::hostPid() == 321;
    filesys::writeFile(pidFile, std::string_view("  4242"));
    ok = ok && orvex_signer::hostPid() == 4242;
    filesys::writeFile(pidFile, std::string_view("no pid"));
    try {
        orvex_signer::hostPid();
        ok = false;
    } catch (const std::invalid_argument&) {
    }

    filesys::removeFile(pidFile);
    if (hadPidFile)
        std::filesystem::rename(setAside, pidFile);
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        filesys::deleteFolder(*folder, false);
    return ok;
}

} // namespace

TEST(InstallationTest, FolderAndServerPidBelowTheUsersHome)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const std::string home = ::getpwnam(testsupport::TEST_USER)->pw_dir;
    const bool hadLibrary = std::filesystem::exists(home + "/Library");
    EXPECT_EQ(testsupport::runAsTestUser([&] { return checkInstallationFolder(home); }), 0);
    EXPECT_EQ(std::filesystem::exists(home + "/Library"), hadLibrary);
}

// A pid file is read only as a regular file: whatever else stands in its place counts as no pid file
// at once (a FIFO with no writer would otherwise hold every reader), and a link is not followed.
TEST(ServerPidFile, OnlyARegularFileIsRead)
{
    const testsupport::TempFolder folder;
    const std::string pidFile = folder / "nginx.pid";
    const std::string target = folder / "target";
    testsupport::writeText(target, "4242\n");

    struct Case {
        const char* what;
        std::function<void()> make;
        const char* expected; // the id, or the kind of error
    };
    const std::vector<Case> cases = {
        {"nginx's own form", [&] { testsupport::writeText(pidFile, "321\n"); }, "321"},
        {"blanks before the id", [&] { testsupport::writeText(pidFile, "  4242"); }, "4242"},
        {"no file", [] {}, "read"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(pidFile.c_str(), 0600), 0); }, "read"},
        {"a link to a file with an id", [&] { std::filesystem::create_symlink(target, pidFile); }, "read"},
        {"a folder", [&] { std::filesystem::create_directory(pidFile); }, "read"},
        {"no number", [&] { testsupport::writeText(pidFile, "no pid"); }, "invalid"},
        {"an id beyond 32 bits", [&] { testsupport::writeText(pidFile, "4294967296"); }, "range"},
        {"a file longer than any id", [&] { testsupport::writeText(pidFile, std::string(40, '1')); }, "range"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::filesystem::remove_all(pidFile);
        test.make();
        std::string got;
        try {
            got = std::to_string(orvex_signer::readServerPidFile(pidFile));
        } catch (const filesys::ReadFileError&) {
            got = "read";
        } catch (const std::invalid_argument&) {
            got = "invalid";
        } catch (const std::out_of_range&) {
            got = "range";
        }
        EXPECT_EQ(got, test.expected);
    }
    EXPECT_EQ(testsupport::readBytes(target), filesys::Bytes({'4', '2', '4', '2', '\n'}));
}
