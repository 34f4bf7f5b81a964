#include "base/system/Installation.h"
#include "base/fs/FileIOError.h"
#include "base/fs/Files.h"
#include "base/fs/Folders.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <filesystem>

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
    const std::string pidFile = expected + "/nginx.pid";
    const bool hadPidFile = std::filesystem::exists(pidFile);
    const auto previous = hadPidFile ? filesys::readFile(pidFile, 0, 0) : filesys::Bytes{};
    filesys::removeFile(pidFile);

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

    if (hadPidFile)
        filesys::writeFile(pidFile, previous);
    else
        filesys::removeFile(pidFile);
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
