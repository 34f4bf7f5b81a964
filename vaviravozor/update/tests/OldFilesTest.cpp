#include "vaviravozor/update/OldFiles.h"
#include "vaviravozor/update/tests/TestLayout.h"

#include <gtest/gtest.h>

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

} // namespace
