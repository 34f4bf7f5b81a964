#pragma once

// Helpers of the core library's tests: everything that touches the home folder runs in a child process
// switched to the unprivileged test user, starting from a home without any of the library's files.

#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace apitest
{

inline std::string home()
{
    const passwd* user = ::getpwnam(testsupport::TEST_USER);
    return user == nullptr ? std::string() : std::string(user->pw_dir);
}

// Removes the property file, its lock, the installation keys and the installation folder of the test
// user. Called in the child, as the test user.
inline void freshHome()
{
    std::error_code ignored;
    for (const char* name : {".orvexsigner", ".orvexsigner.lock", ".orvexsigner.keys", ".pElmo3"})
        std::filesystem::remove(home() + "/" + name, ignored);
    std::filesystem::remove_all(home() + "/Library", ignored);
}

// Runs body as the test user in a fresh home; gtest assertions inside the child are reported by the
// child's output and its exit status (body returns false or an assertion failed).
inline void asTestUser(const std::function<void()>& body)
{
    const int status = testsupport::runAsTestUser([&] {
        freshHome();
        body();
        const bool ok = !::testing::Test::HasFailure();
        freshHome();
        return ok;
    });
    EXPECT_EQ(status, 0) << "the test body failed as the test user (see its output above)";
}

} // namespace apitest

#define ORVEX_API_REQUIRE_TEST_USER() ORVEX_REQUIRE_ROOT_FOR_TEST_USER()
