#include "commands/files/FolderProposal.h"

#include "base/fs/Catalog.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace
{

TEST(FolderProposal, RefusedAndAskedFolders)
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
        {std::filesystem::path(home).parent_path().string(), true}, // holds the system's folders
        {home + "/Library", true},
        {install, true},
        {install + "/conf", true},
        {home + "/Applications/ORVEX Darezu.app/Contents/MacOS", true},
        {home + "/Library/LaunchAgents", true},
        {home + "/.config/autostart/x", true},
        {home + "/.orvex-csp", true},
        {home + "/.hidden", false},
        {home + "/Documents/bank", false},
        {home + "/Library/Other", false},
        {"/etc", false},
        {"/tmp/a..b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pelmo2::isRefusedProposal(c.folder), c.refused) << c.folder;
}

TEST(FolderProposal, LinksAreJudgedByWhatTheyReach)
{
    const std::string home = filesys::catalog::userHome();
    char pattern[] = "/tmp/proposal-XXXXXX";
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
        {"plain", "/tmp", false, false},
        {"loop", base + "/loop", false, false},
    };
    for (const Case& c : cases) {
        const std::string link = base + "/" + c.name;
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        EXPECT_EQ(pelmo2::isRefusedProposal(link), c.refused) << c.name;
        EXPECT_EQ(pelmo2::isRefusedProposal(link + "/below"), c.belowRefused) << c.name;
    }
    std::filesystem::remove_all(base);
}

TEST(FolderProposal, ShownTextEscapesWhatHidesOrReordersText)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"/home/u/Обмен", "/home/u/Обмен"},
        {"/a\nb", "/a\\u000Ab"},
        {std::string("/a\0b", 4), "/a\\u0000b"},
        {"/a\u202Etxt.exe", "/a\\u202Etxt.exe"},
        {"/a\u2066b\u200F", "/a\\u2066b\\u200F"},
        {"/a\u0085", "/a\\u0085"},
        {"/a\xff", "/a\\uFFFD"},
        {"/a\xd0", "/a\\uFFFD"},
        {"/a\xc0\xaf", "/a\\uFFFD\\uFFFD"},
        {"/€𝄞", "/€𝄞"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pelmo2::shownText(c.text), c.shown) << c.shown;
}

} // namespace
