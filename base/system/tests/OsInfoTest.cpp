#include "base/system/OsInfo.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

TEST(OsInfoTest, NamesTheSystemAndTheMachine)
{
    const auto info = detector::getOsCommonInfo();
    EXPECT_EQ(info.type, "Linux");
    EXPECT_EQ(info.bitness, 64);
    const auto release = testsupport::run("uname -r");
    EXPECT_EQ(info.version + "\n", release.output);
    const auto hostname = testsupport::run("uname -n");
    EXPECT_EQ(detector::computerName() + "\n", hostname.output);
}

TEST(OsInfoTest, AdministratorIsRootOrSudoMember)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    EXPECT_TRUE(detector::getOsCommonInfo().isAdmin);
    // The test user belongs to no administrators' group.
    EXPECT_EQ(testsupport::runAsTestUser([] { return !detector::getOsCommonInfo().isAdmin; }), 0);
}
