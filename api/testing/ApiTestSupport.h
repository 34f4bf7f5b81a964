#pragma once

// Helpers of the core library's tests: everything that touches the home folder runs in a child process
// switched to the unprivileged test user, starting from a home without any of the library's files.

#include "base/fs/tests/StraceProbe.h"
#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace apitest
{

inline std::string home()
{
    const passwd* user = ::getpwnam(testsupport::TEST_USER);
    return user == nullptr ? std::string() : std::string(user->pw_dir);
}

// Removes the property file, its lock, the installation keys, every copy of them kept aside and the
// installation folder of the test user. Called in the child, as the test user.
inline void freshHome()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(home(), ignored))
        if (entry.path().filename().string().starts_with(".orvexsigner"))
            std::filesystem::remove(entry.path(), ignored);
    std::filesystem::remove(home() + "/.pElmo3", ignored);
    std::filesystem::remove_all(home() + "/Library", ignored);
}

// The names in the test user's home that begin with prefix, in order.
inline std::vector<std::string> homeFilesStartingWith(const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(home(), ignored))
        if (entry.path().filename().string().starts_with(prefix))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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

// Runs the disabled test named probe of this binary as a new process under strace with the options
// (see testsupport::runProbeUnderStrace); what the probe wrote to the file named by ORVEX_PROBE_RESULT,
// "" when it wrote nothing (as when it was killed).
inline std::string probeOutcome(const std::string& probe, const std::string& straceOptions)
{
    const std::string result = home() + "/probe-result";
    std::error_code ignored;
    std::filesystem::remove(result, ignored);
    testsupport::runProbeUnderStrace(probe, straceOptions, "ORVEX_PROBE_RESULT='" + result + "'");
    if (!std::filesystem::exists(result))
        return {};
    const auto bytes = testsupport::readBytes(result);
    std::filesystem::remove(result, ignored);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace apitest

#define ORVEX_API_REQUIRE_TEST_USER() ORVEX_REQUIRE_ROOT_FOR_TEST_USER()
