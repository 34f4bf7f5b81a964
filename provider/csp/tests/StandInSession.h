#pragma once

// Runs a test body as the test user with the CSP stand-in (or no CSP) in the binding's library folder
// and a CSP home whose password program answers "secret". STAND_IN_DIR comes from the build.
#include "base/fs/tests/TestSupport.h"
#include "provider/csp/Wrapper.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace standin
{

namespace fs = std::filesystem;

const char* const NAMES[] = {"libcapi10.so", "libcapi20.so", "librdrsup.so"};

inline void emptyCspFolder()
{
    fs::remove_all(capi::CSP_LIB_DIR);
    fs::create_directories(capi::CSP_LIB_DIR);
    const passwd* user = ::getpwnam(testsupport::TEST_USER);
    ASSERT_EQ(::chown(capi::CSP_LIB_DIR, user->pw_uid, user->pw_gid), 0);
}

inline void installStandIn()
{
    for (const char* name : NAMES)
        fs::copy_file(std::string(STAND_IN_DIR) + "/" + name, std::string(capi::CSP_LIB_DIR) + name,
                      fs::copy_options::overwrite_existing);
}

// The test user's CSP home with a password program that answers "secret".
inline void prepareHome()
{
    const passwd* user = ::getpwuid(::getuid());
    const std::string home = user->pw_dir;
    fs::remove_all(home + "/.orvex-csp");
    fs::create_directories(home + "/.orvex-csp");
    ::chmod((home + "/.orvex-csp").c_str(), 0700);
    std::ofstream(home + "/askpass") << "#!/bin/sh\nprintf secret\n";
    ::chmod((home + "/askpass").c_str(), 0700);
    std::ofstream(home + "/.orvex-csp/csp.conf") << "askpass " << home << "/askpass\nenv DISPLAY=:99\n";
    ::chmod((home + "/.orvex-csp/csp.conf").c_str(), 0600);
}

template <class Body> void asTestUser(bool withStandIn, Body&& body)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    emptyCspFolder();
    if (withStandIn)
        installStandIn();
    const int status = testsupport::runAsTestUser([&] {
        prepareHome();
        body();
        return !::testing::Test::HasFailure();
    });
    fs::remove_all(capi::CSP_LIB_DIR); // other tests see a machine without a CSP
    EXPECT_EQ(status, 0) << "the body failed as the test user (see above)";
}

} // namespace standin
