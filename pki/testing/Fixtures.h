#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pki/testing/OpenSsl.h"

// Certificates and requests made by openssl at test time (pki/x509/tests/make-openssl-fixtures.sh).
// PKI_FIXTURE_SCRIPT and PKI_FIXTURE_DIR come from the build.
namespace fixtures {

inline const std::string& directory()
{
    static const std::string dir = [] {
        const std::string out = PKI_FIXTURE_DIR;
        std::filesystem::remove_all(out);
        const int status = std::system((std::string("bash '") + PKI_FIXTURE_SCRIPT + "' '" + out + "'").c_str());
        if (status != 0) std::fprintf(stderr, "fixture script failed: %d\n", status);  // the tests then fail on missing files
        return out;
    }();
    return dir;
}

inline std::string path(const std::string& name) { return directory() + "/" + name + ".der"; }

inline ByteVector load(const std::string& name)
{
    const ByteVector data = openssl_cli::readFile(path(name));
    EXPECT_FALSE(data.empty()) << name;
    return data;
}

// Names (without .der) of the fixtures that begin with the prefix, P-256 ones left out.
inline std::vector<std::string> names(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(directory())) {
        const std::string name = entry.path().stem().string();
        if (entry.path().extension() == ".der" && name.rfind(prefix, 0) == 0 && name.find("p256") == std::string::npos)
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace fixtures
