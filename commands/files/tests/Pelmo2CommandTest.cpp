#include "dialogs/command/tests/PageSession.h"
#include "commands/files/tests/ExchangeGrant.h"

#include "base/fs/tests/TestSupport.h"
#include "commands/files/tests/ZipImage.h"
#include "base/json/Base64.h"
#include "base/l10n/SignerTexts.h"
#include "base/system/Installation.h"
#include "api/properties/ClientProperties.h"
#include "api/properties/PropertyQuota.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace
{

namespace s = toolkit::scripted;
namespace fs = std::filesystem;
using apitest::asTestUser;
using testsupport::readBytes;
using testsupport::run;
using testsupport::toBytes;
using testsupport::writeText;

class FileCommands : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }
};

TEST_F(FileCommands, PropertiesReadOneOrSeveral)
{
    asTestUser([] {
        PageSession page;
        const std::string folder = freshFolder("props");
        page.panels->addPanelAnswers({s::choose(folder)});
        page.run(201, {{"propertyKey", "ex"}});
        EXPECT_EQ(page.run(300, {{"propertyKey", "ex"}}).result, folder);
        EXPECT_TRUE(page.run(300, {{"propertyKey", "never"}}).result.is_null());
        EXPECT_EQ(page.run(300, {{"propertyKey", 5}}).error.code(), 203);
        EXPECT_EQ(page.run(300).error.code(), 203);
        EXPECT_EQ(page.run(305, {{"propertiesKeys", {"ex", "never", "ex_is_file"}}}).result,
                  (nlohmann::json{folder, nullptr, "false"}));
        EXPECT_EQ(page.run(305, {{"propertiesKeys", "ex"}}).error.code(), 203);
        EXPECT_EQ(page.run(305, {{"propertiesKeys", {"ex", 1}}}).error.code(), 203);
        EXPECT_TRUE(page.panels->transcript().size() == 1);
    });
}

TEST_F(FileCommands, PermissionTable)
{
    asTestUser([] {
        useLocale("en_US.UTF-8");
        orvex_signer::m_installPathCache.clear(); // worked out for root by earlier tests of this program
        PageSession page;
        const std::string stored = freshFolder("granted");
        const std::string other = freshFolder("proposed");
        ::mkdir((apitest::home() + "/.hidden").c_str(), 0700);
        ::symlink(apitest::home().c_str(), (other + "/to-home").c_str());

        // Nothing stored, nothing proposed: 502. An empty key: 203.
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}}).error.code(), 502);
        EXPECT_EQ(page.run(303, {{"propertyKey", ""}, {"propertyValue", other}}).error.code(), 203);
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}, {"propertyValue", 1}}).error.code(), 203);

        grant(page, "k", stored);
        EXPECT_EQ(page.property("k"), stored);
        EXPECT_EQ(page.property("k_is_file"), "false");

        // The same folder in the other separator style asks nothing.
        std::string backslashed = stored;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}, {"propertyValue", backslashed}}).error.code(), 0);
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}, {"propertyValue", stored}}).error.code(), 0);
        EXPECT_TRUE(page.panels->transcript().empty());

        // No: 325, the property keeps its value.
        page.panels->addPanelAnswers({s::no()});
        const JsonAnswer refused = page.run(304, {{"propertyKey", "k"}, {"propertyValue", other}});
        EXPECT_EQ(refused.error.code(), 325);
        EXPECT_STREQ(refused.error.what(), "Not received permission to perform file operation");
        EXPECT_EQ(page.property("k"), stored);
        EXPECT_EQ(page.panels->transcript(),
                  std::vector<std::string>{"question site=\"Requested by the site: https://ib.bank.example\" "
                                           "message=\"Operation access\" informative=\"Allow to use \\\"" +
                                           other + "\\\" for removing files?\" buttons=\"Да\",\"Нет\" -> no"});
        page.panels->clearTranscript();

        // Proposals no question could honestly name are refused without one.
        for (const std::string& proposal :
             {std::string("relative/folder"), other + "/../granted", std::string("/"), apitest::home(),
              orvex_signer::installPath(), apitest::home() + "/Library", other + "/to-home",
              // every hidden entry of the home and what lies below it, whatever its name
              apitest::home() + "/.hidden", apitest::home() + "/.ssh", apitest::home() + "/.gnupg",
              apitest::home() + "/.config/systemd/user", apitest::home() + "/.local/share", other + "/to-home/.pki",
              other + "/to-home/Library/Application Support",
              // a NUL ends the path where it is used: this names the autostart folder
              apitest::home() + "/.config/autostart" + std::string(1, '\0') + "x"}) {
            EXPECT_EQ(page.run(301, {{"propertyKey", "k"}, {"propertyValue", proposal}, {"zipArchive", "x"}})
                          .error.code(),
                      325)
                << proposal;
        }
        EXPECT_EQ(page.panels->transcript(), std::vector<std::string>{});
        EXPECT_EQ(page.property("k"), stored);

        // A system folder and a hidden folder elsewhere are asked about as usual; the question shows the
        // text safely.
        page.panels->addPanelAnswers({s::no(), s::no(), s::no()});
        EXPECT_EQ(page.run(302, {{"propertyKey", "k"}, {"propertyValue", other + "/.hidden"}}).error.code(), 325);
        EXPECT_EQ(page.run(302, {{"propertyKey", "k"}, {"propertyValue", "/etc"}}).error.code(), 325);
        EXPECT_EQ(page.run(302, {{"propertyKey", "k"}, {"propertyValue", "/tmp/\u202Eexe.txt %2"}}).error.code(), 325);
        const auto lines = page.panels->transcript();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find("/.hidden\\\" for reading files?"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("\\\"/etc\\\" for reading files?"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("\\\"/tmp/\\\\u202Eexe.txt %2\\\" for reading files?"), std::string::npos) << lines[2];

        // Without a display the question cannot be answered yes.
        toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}, {"propertyValue", other}}).error.code(), 325);
        toolkit::install(page.panels);
    });
}

TEST_F(FileCommands, GrantOnAFileFlaggedKeyWorksInTheGrantedFolder)
{
    asTestUser([] {
        PageSession page;
        const std::string chosen = freshFolder("chosen");
        const std::string granted = freshFolder("granted-folder");
        writeText(chosen + "/file.txt", "x");
        page.panels->addPanelAnswers({s::choose(chosen + "/file.txt"), s::yes()});
        page.run(200, {{"propertyKey", "f"}});
        EXPECT_EQ(page.run(303, {{"propertyKey", "f"}}).result, (nlohmann::json{{{"name", "file.txt"}, {"size", "1"}}}));
        const std::string image = zipOf(chosen, {{"new.txt", "data"}});
        EXPECT_EQ(page.run(301, {{"propertyKey", "f"}, {"propertyValue", granted}, {"zipArchive", image}}).error.code(), 0);
        EXPECT_EQ(readBytes(granted + "/new.txt"), toBytes("data"));
        EXPECT_FALSE(fs::exists(chosen + "/new.txt"));
        EXPECT_FALSE(fs::exists(fs::path(granted).parent_path() / "new.txt"));
        EXPECT_EQ(page.property("f_is_file"), "false");
    });
}

TEST_F(FileCommands, SaveFilesUnpacksSafely)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("zips");
        const std::string exchange = freshFolder("save-exchange");
        grant(page, "k", exchange);
        const auto save = [&](const std::string& image) {
            return page.run(301, {{"propertyKey", "k"}, {"zipArchive", image}}).error.code();
        };

        // Entries that would land outside the folder are left out, the others written.
        const std::string escaped = fs::path(exchange).parent_path() / "escape.txt";
        EXPECT_EQ(save(zipOf(work, {{"../escape.txt", "2"}, {"ok.txt", "1"}, {"/abs-orvex.txt", "3"},
                                    {"sub/../../escape.txt", "4"}, {"sub/good.txt", "5"}})),
                  0);
        EXPECT_EQ(readBytes(exchange + "/ok.txt"), toBytes("1"));
        EXPECT_EQ(readBytes(exchange + "/sub/good.txt"), toBytes("5"));
        EXPECT_FALSE(fs::exists(escaped));
        EXPECT_FALSE(fs::exists("/abs-orvex.txt"));
        EXPECT_FALSE(fs::exists(exchange + "/abs-orvex.txt"));
        fs::remove_all(exchange + "/sub");
        fs::remove(exchange + "/ok.txt");
        EXPECT_TRUE(fs::is_empty(exchange));
        EXPECT_EQ(save(conv::binary_to_base64UrlSafe(toBytes("not a zip"))), 504);
        EXPECT_EQ(save(""), 205);
        EXPECT_EQ(page.run(301, {{"propertyKey", "k"}}).error.code(), 203);

        EXPECT_EQ(save(zipOf(work, {{"a..b.txt", "1"}, {"a/b/c.txt", "abc"}, {"d/", ""}})), 0);
        EXPECT_EQ(readBytes(exchange + "/a/b/c.txt"), toBytes("abc"));
        EXPECT_FALSE(fs::exists(exchange + "/a..b.txt"));
        EXPECT_FALSE(fs::exists(exchange + "/d"));

        // An entry that cannot be written where it belongs is never answered as saved: the write error
        // names it, and what stood in its way stays as it was.
        writeText(work + "/target.txt", "keep");
        ::symlink((work + "/target.txt").c_str(), (exchange + "/lnk").c_str());
        ::symlink(work.c_str(), (exchange + "/dirlink").c_str());
        writeText(exchange + "/plain", "plain");
        const std::string longName(256, 'n');
        for (const std::string& entry : {std::string("lnk"), std::string("dirlink/through.txt"), std::string("plain/x.txt"),
                                         std::string("a"), std::string("a/b"), longName, longName + "/x.txt"}) {
            const JsonAnswer refused =
                page.run(301, {{"propertyKey", "k"}, {"zipArchive", zipOf(work, {{entry, "over"}, {"after.txt", "1"}})}});
            EXPECT_EQ(refused.error.code(), 602) << entry;
            EXPECT_EQ(refused.error.data(), exchange + "/" + entry) << entry;
            EXPECT_FALSE(fs::exists(exchange + "/after.txt")) << entry; // the save stops there
        }
        EXPECT_EQ(readBytes(work + "/target.txt"), toBytes("keep"));
        EXPECT_FALSE(fs::exists(work + "/through.txt"));
        EXPECT_EQ(readBytes(exchange + "/plain"), toBytes("plain"));
        EXPECT_EQ(readBytes(exchange + "/a/b/c.txt"), toBytes("abc"));
        EXPECT_EQ(fs::read_symlink(exchange + "/lnk"), work + "/target.txt");
        fs::remove(exchange + "/lnk");
        fs::remove(exchange + "/dirlink");
        fs::remove(exchange + "/plain");

        // The longest names a file may have are saved (their temporary files take a shorter name), in the
        // folder and in a sub-folder, and nothing else is left beside them.
        const std::string longest(255, 'L');
        const std::string longFolder(255, 'F');
        EXPECT_EQ(save(zipOf(work, {{longest, "1"}, {longFolder + "/" + longest, "2"}})), 0);
        EXPECT_EQ(readBytes(exchange + "/" + longest), toBytes("1"));
        EXPECT_EQ(readBytes(exchange + "/" + longFolder + "/" + longest), toBytes("2"));
        EXPECT_EQ(std::distance(fs::directory_iterator(exchange + "/" + longFolder), fs::directory_iterator()), 1);
        fs::remove_all(exchange + "/" + longFolder);
        fs::remove(exchange + "/" + longest);

        // An archive made by zip -r unpacks to the same files.
        const std::string fixture = freshFolder("fixture");
        fs::create_directories(fixture + "/tree/sub/deeper");
        writeText(fixture + "/tree/top.txt", "top");
        writeText(fixture + "/tree/sub/mid.bin", std::string("\0\1\2", 3));
        writeText(fixture + "/tree/sub/deeper/Обмен.txt", "юникод");
        const auto zipped = run("cd '" + fixture + "/tree' && zip -qr ../tree.zip . 2>&1");
        ASSERT_EQ(zipped.status, 0) << zipped.output;
        EXPECT_EQ(save(conv::binary_to_base64UrlSafe(readBytes(fixture + "/tree.zip"))), 0);
        const auto same = run("diff -r '" + fixture + "/tree/sub' '" + exchange + "/sub' && cmp '" + fixture +
                              "/tree/top.txt' '" + exchange + "/top.txt' 2>&1");
        EXPECT_EQ(same.status, 0) << same.output;
    });
}

TEST_F(FileCommands, ReadFindAndDelete)
{
    asTestUser([] {
        PageSession page;
        const std::string exchange = freshFolder("read-exchange");
        const std::string outside = freshFolder("outside");
        grant(page, "k", exchange);
        fs::create_directories(exchange + "/sub/deep");
        fs::create_directories(exchange + "/empty");
        writeText(exchange + "/b.txt", "bbbb");
        writeText(exchange + "/a.txt", "aa");
        writeText(exchange + "/zero.txt", "");
        writeText(exchange + "/sub/c.txt", "ccc");
        writeText(exchange + "/sub/deep/d.txt", "d");
        writeText(exchange + "/locked.txt", "secret");
        ::chmod((exchange + "/locked.txt").c_str(), 0);
        writeText(outside + "/o.txt", "outside");
        ::symlink((outside + "/o.txt").c_str(), (exchange + "/link.txt").c_str());
        ::symlink(outside.c_str(), (exchange + "/linkdir").c_str());
        writeText(exchange + "/big.bin", "");
        ASSERT_EQ(::truncate((exchange + "/big.bin").c_str(), 4294967296LL), 0);

        // Reading: requested entries in the folder's name order, then sub-folders; sizes before bytes.
        rlimit cap{3ull << 30, 3ull << 30};
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &cap), 0);
        const nlohmann::json entries = {"sub/c.txt", "b.txt", "a.txt", "locked.txt", "link.txt", "linkdir/o.txt",
                                        "sub/deep/d.txt", "zero.txt"};
        const auto read = [&](const nlohmann::json& limit) {
            return page.run(302, {{"propertyKey", "k"}, {"entries", entries}, {"maxTotalSize", limit}});
        };
        const JsonAnswer answer = read("9");
        ASSERT_EQ(answer.error.code(), 0) << answer.error.what();
        testsupport::writeBytes(outside + "/answer.zip", conv::base64UrlSafe_to_binary(answer.result.get<std::string>()));
        const auto listed = run("unzip -Z1 '" + outside + "/answer.zip'");
        EXPECT_EQ(listed.output, "a.txt\nb.txt\nzero.txt\nsub/c.txt\n");
        EXPECT_EQ(run("unzip -p '" + outside + "/answer.zip' b.txt").output, "bbbb");
        const JsonAnswer over = read(8);
        EXPECT_EQ(over.error.code(), 503);
        EXPECT_EQ(over.error.data(), "8");
        EXPECT_EQ(read(true).error.code(), 203);
        EXPECT_EQ(read("x").error.code(), 200);
        EXPECT_EQ(page.run(302, {{"propertyKey", "k"}}).error.code(), 0);
        rlimit uncapped{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &uncapped);

        // Finding: sizes from status, links and unreadable files left out.
        const JsonAnswer found = page.run(303, {{"propertyKey", "k"}, {"withFolders", true}});
        EXPECT_EQ(found.result, (nlohmann::json{{{"name", "a.txt"}, {"size", "2"}},
                                                {{"name", "b.txt"}, {"size", "4"}},
                                                {{"name", "big.bin"}, {"size", "4294967296"}},
                                                {{"name", "zero.txt"}, {"size", "0"}},
                                                {{"name", "sub/c.txt"}, {"size", "3"}}}));
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}, {"withFolders", "true"}}).result.size(), 4u);

        // Deleting: listed files and empty sub-folders go; links and their targets stay.
        EXPECT_EQ(page.run(304, {{"propertyKey", "k"}, {"entries", {"a.txt", "sub/c.txt", "link.txt", "linkdir/o.txt"}}})
                      .error.code(),
                  0);
        EXPECT_FALSE(fs::exists(exchange + "/a.txt"));
        EXPECT_FALSE(fs::exists(exchange + "/sub/c.txt"));
        EXPECT_FALSE(fs::exists(exchange + "/empty"));
        EXPECT_TRUE(fs::exists(exchange + "/sub/deep/d.txt"));
        EXPECT_TRUE(fs::is_symlink(exchange + "/link.txt"));
        EXPECT_TRUE(fs::is_symlink(exchange + "/linkdir"));
        EXPECT_EQ(readBytes(outside + "/o.txt"), toBytes("outside"));
        ::chmod((exchange + "/locked.txt").c_str(), 0600);
    });
}

TEST_F(FileCommands, WhatSaveMakesIsTheUsersAloneWhateverTheMask)
{
    asTestUser([] {
        PageSession page;
        const std::string work = freshFolder("mode-zips");
        const std::string exchange = apitest::home() + "/mode-exchange/made";
        fs::remove_all(fs::path(exchange).parent_path());
        fs::create_directory(fs::path(exchange).parent_path());
        grant(page, "k", exchange);
        const mode_t previous = ::umask(0);
        const JsonAnswer saved =
            page.run(301, {{"propertyKey", "k"}, {"zipArchive", zipOf(work, {{"top.txt", "t"}, {"a/b/c.txt", "c"}})}});
        ::umask(previous);
        ASSERT_EQ(saved.error.code(), 0) << saved.error.what();
        const auto mode = [](const std::string& path) {
            struct stat status {};
            ::stat(path.c_str(), &status);
            return status.st_mode & 07777;
        };
        EXPECT_EQ(mode(exchange), 0700u);
        EXPECT_EQ(mode(exchange + "/a"), 0700u);
        EXPECT_EQ(mode(exchange + "/a/b"), 0700u);
        EXPECT_EQ(mode(exchange + "/top.txt"), 0600u);
        EXPECT_EQ(mode(exchange + "/a/b/c.txt"), 0600u);
    });
}

// A folder stored through a panel (the folder around a chosen file, a chosen folder) is judged where it is
// used: a refused place answers 325, and nothing is listed, read, written or removed.
TEST_F(FileCommands, RefusedPlacesReachedThroughAPanelAreRefusedWhereUsed)
{
    asTestUser([] {
        orvex_signer::m_installPathCache.clear();
        const std::string home = apitest::home();
        const std::string homeName = fs::path(home).filename();
        writeText(home + "/.orvex-marker", "secret");
        const std::string work = freshFolder("refused-zips");
        const std::string image = zipOf(work, {{".orvex-marker", "over"}, {homeName + "/.orvex-marker", "over"},
                                               {".orvex-new", "new"}});
        const std::string swapped = freshFolder("swapped");
        struct Case {
            const char* name;
            std::uint32_t command;
            std::string chosen;
        };
        const Case cases[] = {
            {"a file saved in the home folder", 203, home + "/orvex-chosen.txt"},
            {"a file opened in the home folder", 200, home + "/.orvex-marker"},
            {"the home folder", 201, home},
            {"the folder that holds the home folder", 201, fs::path(home).parent_path().string()},
            {"the root", 201, "/"},
            {"the installation folder", 201, orvex_signer::installPath()},
            {"a folder that became a link to the home folder", 201, swapped},
        };
        for (const Case& c : cases) {
            PageSession page;
            page.panels->addPanelAnswers({s::choose(c.chosen)});
            ASSERT_EQ(page.run(c.command, {{"propertyKey", "k"}}).error.code(), 0) << c.name;
            if (c.chosen == swapped) {
                EXPECT_EQ(page.run(303, {{"propertyKey", "k"}}).error.code(), 0) << c.name;
                fs::remove(swapped);
                fs::create_directory_symlink(home, swapped);
            }
            const JsonAnswer answers[] = {
                page.run(303, {{"propertyKey", "k"}, {"withFolders", true}}),
                page.run(302, {{"propertyKey", "k"}, {"entries", {".orvex-marker", homeName + "/.orvex-marker"}}}),
                page.run(301, {{"propertyKey", "k"}, {"zipArchive", image}}),
                page.run(304, {{"propertyKey", "k"}, {"entries", {".orvex-marker", homeName + "/.orvex-marker"}}}),
            };
            for (const JsonAnswer& answer : answers) {
                EXPECT_EQ(answer.error.code(), 325) << c.name;
                EXPECT_TRUE(answer.result.empty()) << c.name; // no listing, no archive
            }
            EXPECT_EQ(readBytes(home + "/.orvex-marker"), toBytes("secret")) << c.name;
            EXPECT_FALSE(fs::exists(home + "/.orvex-new")) << c.name;
            // The stored path is the page's to read; it opens nothing.
            EXPECT_EQ(page.property("k"), c.chosen) << c.name;
        }
        fs::remove(swapped);
        fs::remove(home + "/orvex-chosen.txt");
        fs::remove(home + "/.orvex-marker");
    });
}

// The exchange folder is the site's own: a sibling the property fallback would take, another scheme or
// another port reaches neither the folder nor its flag.
TEST_F(FileCommands, AGrantServesTheGrantedOriginOnly)
{
    asTestUser([] {
        const std::string exchange = freshFolder("origin-exchange");
        writeText(exchange + "/a.txt", "a");
        {
            PageSession page;
            grant(page, "k", exchange);
            ASSERT_EQ(page.run(303, {{"propertyKey", "k"}}).result.size(), 1u);
        }
        for (const char* origin : {"https://www.bank.example", "https://bank.example", "http://ib.bank.example",
                                   "https://ib.bank.example:8443", "https://x.ib.bank.example"}) {
            PageSession other(origin);
            EXPECT_EQ(other.run(303, {{"propertyKey", "k"}}).error.code(), 502) << origin;
            EXPECT_EQ(other.run(302, {{"propertyKey", "k"}, {"entries", {"a.txt"}}}).error.code(), 502) << origin;
            EXPECT_EQ(other.run(304, {{"propertyKey", "k"}, {"entries", {"a.txt"}}}).error.code(), 502) << origin;
            EXPECT_TRUE(other.property("k").is_null()) << origin;
            EXPECT_TRUE(other.property("k_is_file").is_null()) << origin;
        }
        EXPECT_TRUE(fs::exists(exchange + "/a.txt"));
    });
}

// Pages of many sites filled the property file that every site shares, each within its own quota: a
// page's write that would grow it is refused, but what the user approves at a window (a granted
// exchange folder, a chosen folder) is stored all the same (it was refused with 501, so the exchange
// folder worked for no site until the file was cleared).
TEST_F(FileCommands, WhatTheUserApprovesIsStoredWhenPagesFilledThePropertyFile)
{
    asTestUser([] {
        std::map<std::string, std::string> full;
        const std::string value(15000, 'f');
        for (int site = 0; client_prop::textSize(full) + 2 * value.size() < client_prop::MAX_SHARED_SIZE; ++site) {
            const std::string origin = "https://site" + std::to_string(site) + ".example";
            for (int k = 0; k < 4 && client_prop::textSize(full) + 2 * value.size() < client_prop::MAX_SHARED_SIZE; ++k)
                full["k" + std::to_string(k) + "@/r@" + origin] = value;
        }
        const std::string lastKey = "last@/r@https://filler.example";
        full[lastKey] = std::string(client_prop::MAX_SHARED_SIZE - 200 - client_prop::textSize(full) - lastKey.size() - 2, 'f');
        ClientProperties(apitest::home() + "/.orvexsigner", true, "", "").write(full);

        PageSession page;
        EXPECT_EQ(page.run(7, {{"key", "setting"}, {"value", std::string(1000, 's')}}).error.code(), 501);
        const std::string exchange = freshFolder("exchange-after-fill");
        writeText(exchange + "/a.txt", "a");
        grant(page, "k", exchange);
        EXPECT_EQ(page.property("k"), exchange);
        EXPECT_EQ(page.run(303, {{"propertyKey", "k"}}).result.size(), 1u);
        const std::string chosen = freshFolder("chosen-after-fill");
        page.panels->addPanelAnswers({s::choose(chosen)});
        EXPECT_EQ(page.run(201, {{"propertyKey", "ex"}}).error.code(), 0);
        EXPECT_EQ(page.property("ex"), chosen);
        EXPECT_EQ(page.property("ex_is_file"), "false");
    });
}

} // namespace
