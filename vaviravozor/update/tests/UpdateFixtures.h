#pragma once

// Update archives and their signatures for the tests: zips packed here, signatures made by openssl
// with the test code-signing key (or another key) over the archive's bytes.

#include "base/archive/ZipArchive.h"
#include "base/fs/tests/TestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace update_test
{

using testsupport::Bytes;

inline const std::string FIXTURES = ORVEX_CODESIGN_FIXTURES;

inline Bytes pack(const std::vector<std::pair<std::string, std::string>>& files)
{
    ZipArchive archive;
    for (const auto& [name, text] : files)
        archive.add({name, Bytes(text.begin(), text.end()), false});
    return archive.pack();
}

struct Signer {
    std::string certificate; // PEM
    std::string key;
};

inline Signer testSigner()
{
    return {FIXTURES + "/codesign-test.pem", FIXTURES + "/codesign-test.key"};
}

// A self-signed RSA certificate of another key, made once per test run.
inline Signer foreignSigner(const std::string& folder)
{
    const Signer signer{folder + "/foreign.pem", folder + "/foreign.key"};
    const auto made =
        testsupport::run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=foreign -keyout '" +
                         signer.key + "' -out '" + signer.certificate + "' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return signer;
}

// openssl cms -sign over the data; options adds e.g. "-md sha1", "-nodetach", "-noattr".
inline Bytes sign(const std::string& folder, const Bytes& data, const Signer& signer,
                  const std::string& options = "-md sha256")
{
    testsupport::writeBytes(folder + "/to-sign.bin", data);
    const auto made = testsupport::run("openssl cms -sign -binary -outform DER " + options + " -signer '" +
                                       signer.certificate + "' -inkey '" + signer.key + "' -in '" + folder +
                                       "/to-sign.bin' -out '" + folder + "/signature.der' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return testsupport::readBytes(folder + "/signature.der");
}

inline Bytes testCertificate()
{
    return testsupport::readBytes(FIXTURES + "/codesign-test.der");
}

} // namespace update_test
