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

// Runs in the test user's process: its home is a temporary folder of the test set-up.
bool checkInstallationFolder(const std::string& home)
{
    const std::string expected = home + "/Library/Application Support/ORVEX/ORVEX Darezu Host";
    if (orvex_signer::installPath() != expected || orvex_signer::m_installPathCache != expected)
        return false;
    std::filesystem::create_directories(expected);
    const std::string pidFile = expected + "/nginx.pid";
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
    filesys::deleteFolder(home + "/Library", true);
    return ok;
}

} // namespace

TEST(InstallationTest, FolderAndServerPidBelowTheUsersHome)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const std::string home = ::getpwnam(testsupport::TEST_USER)->pw_dir;
    EXPECT_EQ(testsupport::runAsTestUser([&] { return checkInstallationFolder(home); }), 0);
    EXPECT_FALSE(std::filesystem::exists(home + "/Library"));
}
