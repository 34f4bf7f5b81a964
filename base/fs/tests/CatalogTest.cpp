#include "base/fs/Catalog.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>

TEST(CatalogTest, HomeComesFromThePasswordDatabaseOfTheRealUser)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const std::string expected = ::getpwnam(testsupport::TEST_USER)->pw_dir;
    EXPECT_EQ(testsupport::runAsTestUser([&] {
                  return filesys::catalog::userHome() == expected &&
                         filesys::catalog::localAppData() == expected + "/Library/Application Support";
              }),
              0);
}
