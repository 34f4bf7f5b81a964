#include "base/fs/FileIOError.h"
#include "vaviravozor/update/tests/TestLayout.h"

#include <gtest/gtest.h>

#include <unistd.h>

using update_test::TestLayout;

namespace
{

TEST(UpdateLayout, NamesGoToTheirOwnPlaces)
{
    TestLayout test;
    const auto& layout = test.layout;
    const struct {
        const char* name;
        std::string target;
    } cases[] = {
        {"libORVEXSigner.so", layout.hostFolder + "/libORVEXSigner.so"},
        {"conf/nginx.conf", layout.hostFolder + "/conf/nginx.conf"},
        {"ORVEX Darezu.app/Contents/MacOS/QSHControlPanel",
         layout.applications + "/ORVEX Darezu.app/Contents/MacOS/QSHControlPanel"},
        {"com.orvex.ORVEX Darezu.plist", layout.launchAgents + "/com.orvex.ORVEX Darezu.plist"},
        {"a..b", layout.hostFolder + "/a..b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layout.makeHostPath(c.name), c.target) << c.name;
    EXPECT_EQ(layout.controlPanelExecutable(),
              layout.applications + "/ORVEX Darezu.app/Contents/MacOS/QSHControlPanel");
}

TEST(UpdateLayout, NamesThatLeaveThePlacesAreRefused)
{
    TestLayout test;
    std::filesystem::create_directories(test.folder / "outside");
    ::symlink((test.folder / "outside").c_str(), test.host("linked").c_str());
    ::symlink((test.folder / "outside/file").c_str(), test.host("link-file").c_str());
    std::filesystem::create_directories(test.host("logs"));
    for (const char* name : {"../escape", "bin/../../escape", "/etc/passwd", "", "bin/", "linked/file",
                             "link-file", "logs", "sub/ORVEX Darezu.app/Contents/x", "../ORVEX Darezu.app/x",
                             "sub/com.orvex.ORVEX Darezu.plist", "com.orvex.ORVEX Darezu.plist/x"})
        EXPECT_THROW(test.layout.makeHostPath(name), filesys::WriteFileError) << name;
}

} // namespace
