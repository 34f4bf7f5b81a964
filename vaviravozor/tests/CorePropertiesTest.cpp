// Port selection's property reading against the real core library, run as the test user (the
// core keeps its property file in the user's home).
#include "vaviravozor/front/ServerConfig.h"

#include "base/fs/tests/TestSupport.h"
#include "base/system/Installation.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

namespace
{

// Runs body as the test user with an installation folder of its own holding the core library and
// the shipped configuration (copied by root: the build folder may be private).
int inInstallationOfTestUser(const std::function<bool(const std::string&)>& body)
{
    testsupport::TempFolder folder;
    std::filesystem::create_directory(folder / "conf");
    std::filesystem::copy_file(ORVEX_CORE_LIBRARY, folder / "libORVEXSigner.so");
    std::filesystem::copy_file(ORVEX_SHIPPED_NGINX_CONF, folder / "conf/nginx.conf");
    const passwd* user = ::getpwnam(testsupport::TEST_USER);
    for (const auto& path :
         {folder.path(), folder / "conf", folder / "libORVEXSigner.so", folder / "conf/nginx.conf"})
        if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
            return 203;
    return testsupport::runAsTestUser([&body, &folder] {
        orvex_signer::m_installPathCache = folder.path();
        return body(folder.path());
    });
}

} // namespace

TEST(CoreProperties, AutomaticPortSelectionFollowsTheClientProperty)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const std::string home = ::getpwnam(testsupport::TEST_USER)->pw_dir;
    const std::string propertyFile = home + "/.orvexsigner";
    const bool hadProperties = std::filesystem::exists(propertyFile);
    testsupport::Bytes saved;
    if (hadProperties)
        saved = testsupport::readBytes(propertyFile);

    const int status = inInstallationOfTestUser([](const std::string& folder) {
        server_config::setClientProperties(
            nlohmann::json::array({{{"key", "qs_port_autoselect"}, {"value", false}}}));
        if (server_config::checkClientProperty("qs_port_autoselect", true) != false)
            return false;
        // selection off: the configuration is left alone, and the next call asks again
        const auto before = testsupport::readBytes(folder + "/conf/nginx.conf");
        server_config::setPort();
        if (testsupport::readBytes(folder + "/conf/nginx.conf") != before)
            return false;
        server_config::setClientProperties(
            nlohmann::json::array({{{"key", "qs_port_autoselect"}, {"value", true}}}));
        if (server_config::checkClientProperty("qs_port_autoselect", false) != true)
            return false;
        // a property that was never set keeps the default
        return server_config::checkClientProperty("qs_never_set", true) &&
               !server_config::checkClientProperty("qs_never_set", false);
    });
    if (hadProperties)
        testsupport::writeBytes(propertyFile, saved);
    else
        std::filesystem::remove(propertyFile);
    EXPECT_EQ(status, 0);
}
