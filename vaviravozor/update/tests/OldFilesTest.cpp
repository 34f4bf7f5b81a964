#include "vaviravozor/update/Journal.h"
#include "vaviravozor/update/OldFiles.h"
#include "vaviravozor/update/tests/TestLayout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

using update_test::TestLayout;

namespace
{

TEST(OldFiles, MovedAsideFilesGoTheOldPidFileOnlyWhenAsked)
{
    for (const bool withOldPid : {false, true}) {
        TestLayout test;
        const std::string resources = test.layout.controlPanelBundlePath() + "Resources/";
        test.write(test.host("nginx.pid.oldbin"), "1");
        test.write(test.host("libORVEXSigner.so.0123456789ABCDEF0123456789ABCDEF.old"), "x");
        test.write(test.host("bin/ORVEXSignerHost.0123.old"), "x");
        test.write(test.host("bin/ORVEXSignerHost"), "keep");
        test.write(test.host("conf/nginx.conf"), "keep");
        test.write(resources + "icon.png", "x");
        test.write(resources + "ORVEXSigner.json", "x");
        test.write(resources + "QSHControlPanel.json", "keep");
        // a link to a folder outside is not followed
        std::filesystem::create_directories(test.folder / "outside");
        test.write(test.folder / "outside/keep.old", "keep");
        std::filesystem::create_directory_symlink(test.folder / "outside", test.host("link"));

        update::removeOldFiles(test.layout, test.layout.hostFolder, withOldPid);

        EXPECT_EQ(std::filesystem::exists(test.host("nginx.pid.oldbin")), !withOldPid);
        EXPECT_FALSE(
            std::filesystem::exists(test.host("libORVEXSigner.so.0123456789ABCDEF0123456789ABCDEF.old")));
        EXPECT_FALSE(std::filesystem::exists(test.host("bin/ORVEXSignerHost.0123.old")));
        EXPECT_TRUE(std::filesystem::exists(test.host("bin/ORVEXSignerHost")));
        EXPECT_TRUE(std::filesystem::exists(test.folder / "outside/keep.old"));
        EXPECT_FALSE(std::filesystem::exists(resources + "icon.png"));
        EXPECT_FALSE(std::filesystem::exists(resources + "ORVEXSigner.json"));
        EXPECT_TRUE(std::filesystem::exists(resources + "QSHControlPanel.json"));
    }
}

TEST(OldFiles, AFolderThatCannotBeListedIsAnError)
{
    TestLayout test;
    EXPECT_THROW(update::removeOldFiles(test.layout, test.host("missing"), false), std::exception);
    EXPECT_NO_THROW(update::removeOldFiles(test.layout, "", false));
}

// A sweep (a page's "/info", a request process's start) removes the leftovers of updates that are over
// once they have stayed for the wait; while an update runs (its lock held) or one ended mid-way left its
// record, the aside files are that update's: nothing goes and nothing is waited for.
TEST(OldFiles, TheSweepLeavesAnUpdatesFilesAloneAndDoesNotWaitForThem)
{
    struct Case {
        const char* situation;
        bool locked;
        bool record;
        bool removed;
    };
    const Case cases[] = {{"no update", false, false, true},
                          {"an update running", true, false, false},
                          {"an update left half done", false, true, false},
                          {"an update running on a record", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        TestLayout test;
        const std::string aside = test.host("conf/nginx.conf.0123456789ABCDEF0123456789ABCDEF.old");
        test.write(aside, "former");
        test.write(test.host("conf/nginx.conf"), "new");
        if (c.record)
            test.write(update::journalPath(test.layout),
                       "R\t644\t" + aside + "\t" + test.host("backup/conf/nginx.conf") + "\t" + test.host("conf/nginx.conf") + "\n");
        std::optional<update::UpdateLock> lock;
        if (c.locked)
            lock.emplace(test.layout);
        const auto began = std::chrono::steady_clock::now();
        update::sweepOldFiles(test.layout, test.host("conf"), std::chrono::seconds(c.removed ? 1 : 20));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(!std::filesystem::exists(aside), c.removed);
    }
}

// The sweep runs beside the requests and may wait long for a file; a process that ends stops it,
// and it stops at once, removing nothing more.
TEST(OldFiles, AStoppedSweepEndsAtOnceAndRemovesNothingMore)
{
    TestLayout test;
    const std::string aside = test.host("conf/nginx.conf.0123456789ABCDEF0123456789ABCDEF.old");
    test.write(aside, "former");
    std::stop_source stop;
    auto sweep = std::async(std::launch::async, [&] {
        update::sweepOldFiles(test.layout, test.host("conf"), std::chrono::seconds(20), stop.get_token());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(sweep.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "it waits for the file";
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(sweep.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_TRUE(std::filesystem::exists(aside));
}

} // namespace
