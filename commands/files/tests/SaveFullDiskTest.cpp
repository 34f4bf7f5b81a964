// What a page's save answers on a full disk: every entry the page is told was saved is on disk; one that
// could not be written (no room for its sub-folder or its file) answers the write error naming it, and
// says that the disk is full.
#include "dialogs/command/tests/PageSession.h"

#include "base/fs/tests/TestSupport.h"
#include "base/l10n/SignerTexts.h"
#include "commands/files/tests/ExchangeGrant.h"
#include "commands/files/tests/ZipImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
namespace fs = std::filesystem;
using apitest::asTestUser;

std::vector<std::string> namesBelow(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExchangeSaveOnAFullDisk, AnEntryNotWrittenAnswersTheWriteErrorNamingIt)
{
    ORVEX_API_REQUIRE_TEST_USER();
    testsupport::TempFolder place;
    ::chmod(place.path().c_str(), 0755);
    const std::string disk = place / "disk";
    fs::create_directory(disk);
    const int status = testsupport::inSmallFileSystem(
        disk, 512,
        [&] {
            asTestUser([&] {
                PageSession page;
                const std::string work = freshFolder("full-disk-zips");
                const std::string exchange = disk + "/exchange";
                const std::string filling = disk + "/filling";
                fs::create_directory(exchange);
                fs::create_directory(filling);
                testsupport::writeText(exchange + "/kept.txt", "kept");
                grant(page, "k", exchange);

                struct Case {
                    const char* what;
                    bool noInodeLeft; // else no block left
                    std::string entry;
                    std::string data;
                };
                const Case cases[] = {
                    {"a sub-folder with no file left to make", true, "sub/deep.txt", "deep"},
                    {"a sub-folder two deep with no file left to make", true, "sub/deeper/deep.txt", "deep"},
                    {"a file with no file left to make", true, "top.txt", "top"},
                    {"a file in a sub-folder with no room left", false, "sub/deep.txt", std::string(40000, 'd')},
                    {"a file with no room left", false, "top.txt", std::string(40000, 't')},
                };
                for (const Case& c : cases) {
                    const auto before = namesBelow(exchange);
                    ASSERT_TRUE(c.noInodeLeft ? testsupport::useEveryInode(filling)
                                              : testsupport::fillFileSystem(filling, 0))
                        << c.what;
                    const JsonAnswer saved =
                        page.run(301, {{"propertyKey", "k"}, {"zipArchive", zipOf(work, {{c.entry, c.data}})}});
                    EXPECT_EQ(saved.error.code(), 602) << c.what;
                    EXPECT_EQ(saved.error.data(), exchange + "/" + c.entry) << c.what;
                    // in the words a property write on a full disk answers in
                    EXPECT_EQ(std::string(saved.error.what()),
                              orvex_signer::localization().message("QS-008013"))
                        << c.what;
                    EXPECT_FALSE(fs::exists(exchange + "/" + c.entry)) << c.what;
                    // nothing new but, where folders take no room, an empty sub-folder made on the way
                    std::vector<std::string> now = namesBelow(exchange);
                    std::erase(now, "sub");
                    EXPECT_EQ(now, before) << c.what;
                    fs::remove_all(filling);
                    fs::create_directory(filling);
                    fs::remove_all(exchange + "/sub");
                }

                // With room again the same save is written.
                const std::string image = zipOf(work, {{"sub/deep.txt", "deep"}, {"top.txt", "top"}});
                EXPECT_EQ(page.run(301, {{"propertyKey", "k"}, {"zipArchive", image}}).error.code(), 0);
                EXPECT_EQ(namesBelow(exchange), (std::vector<std::string>{"kept.txt", "sub", "sub/deep.txt", "top.txt"}));
            });
            return true;
        },
        ",nr_inodes=64");
    EXPECT_EQ(status, 0);
}

} // namespace
