#include "base/system/RefusedFolder.h"

#include "base/fs/Catalog.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace
{

TEST(RefusedFolder, RefusedAndAllowedFolders)
{
    const std::string home = filesys::catalog::userHome();
    const std::string install = orvex_signer::installPath();
    struct Case {
        std::string folder;
        bool refused;
    };
    const Case cases[] = {
        {"", true},
        {"exchange", true},
        {"C:\\exchange", true},
        {"/tmp/./exchange", true},
        {"/tmp/exchange/..", true},
        {"/", true},
        {"//", true},
        {home, true},
        {home + "/", true},
        {std::filesystem::path(home).parent_path().string(), true}, // "user/.ssh" would reach the home's own
        {home + "/../" + std::filesystem::path(home).filename().string(), true},
        {home + "/Library", true},
        {install, true},
        {install + "/conf", true},
        {home + "/Applications/ORVEX Darezu.app/Contents/MacOS", true},
        {home + "/Library/LaunchAgents", true},
        {home + "/.config/autostart/x", true},
        {home + "/.orvex-csp", true},
        // the system calls end the path at the NUL: the autostart folder, not a file name below it
        {home + "/.config/autostart" + std::string(1, '\0') + "x", true},
        {home + "/Documents" + std::string(1, '\0'), true},
        // every hidden entry of the home and all below it, by what it is, not by a list of names
        {home + "/.hidden", true},
        {home + "/.ssh", true},
        {home + "/.ssh/", true},
        {home + "/.gnupg", true},
        {home + "/.pki/nssdb", true},
        {home + "/.local/share/applications", true},
        {home + "/.config/systemd/user", true},
        {home + "/.bashrc.d", true},
        {home + "/...", true},
        {home + "/Documents/.git", false},
        {home + "/a.b", false},
        {home + "/Documents/bank", false},
        {home + "/Library/Other", false},
        {"/etc", false},
        {"/tmp/a..b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvex_signer::isRefusedFolder(c.folder), c.refused) << c.folder;
}

TEST(RefusedFolder, LinksAreJudgedByWhatTheyReach)
{
    const std::string home = filesys::catalog::userHome();
    char pattern[] = "/tmp/refused-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    struct Case {
        const char* name;
        std::string target;
        bool refused;
        bool belowRefused;
    };
    // The targets need not exist: a folder made later below a link lands where it points.
    const Case cases[] = {
        {"root", "/", true, false},
        {"home", home, true, false},
        {"install", orvex_signer::installPath(), true, true},
        {"relative", "../../" + home.substr(1) + "/.orvex-csp", true, true},
        {"chain", base + "/install", true, true},
        {"ssh", home + "/.ssh", true, true},
        {"config", home + "/.config", true, true},
        {"plain", "/tmp", false, false},
        {"loop", base + "/loop", false, false},
    };
    for (const Case& c : cases) {
        const std::string link = base + "/" + c.name;
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        EXPECT_EQ(orvex_signer::isRefusedFolder(link), c.refused) << c.name;
        EXPECT_EQ(orvex_signer::isRefusedFolder(link + "/below"), c.belowRefused) << c.name;
    }
    std::filesystem::remove_all(base);
}

} // namespace
