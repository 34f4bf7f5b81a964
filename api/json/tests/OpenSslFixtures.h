#pragma once

// The certificate, requests and CMS messages made by OpenSSL for the encoding tests (make-fixtures.sh),
// written once per test process.

#include "base/fs/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace fixtures
{

inline const std::string& directory()
{
    static const std::string dir = [] {
        const std::string command = std::string("bash '") + API_FIXTURE_SCRIPT + "' '" + API_FIXTURE_DIR + "' '" +
                                    API_OPENSSL_GOST_CNF + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return std::string(API_FIXTURE_DIR);
    }();
    return dir;
}

inline std::vector<std::uint8_t> load(const std::string& name)
{
    const auto bytes = testsupport::readBytes(directory() + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

inline std::string text(const std::string& name)
{
    const auto bytes = load(name);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace fixtures
