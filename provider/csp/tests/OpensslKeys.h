#pragma once

// GOST keys and certificates made by OpenSSL with the GOST engine, the other side of the CSP tests.

#include "crypto/testing/OpensslTool.h"
#include "pki/asn1/ByteVector.h"

#include <string>
#include <string_view>

inline ByteVector bytes(std::string_view text)
{
    return ByteVector(text.begin(), text.end());
}

inline std::string openssl(const std::string& arguments)
{
    return cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl " + arguments +
                           " 2>/dev/null");
}

// A GOST key of OpenSSL with its self-signed certificate: NAME.key, NAME.pem and the DER bytes.
struct OpensslKey {
    OpensslKey(const cryptotest::TempDir& dir, const std::string& name, const std::string& algorithm)
        : key(dir.file(name + ".key").string()), pem(dir.file(name + ".pem").string())
    {
        const std::string der = dir.file(name + ".der").string();
        openssl("genpkey -algorithm " + algorithm + " -pkeyopt paramset:A -out '" + key + "'");
        openssl("req -x509 -new -key '" + key + "' -subj /CN=" + name + " -days 2 -out '" + pem + "'");
        openssl("x509 -in '" + pem + "' -outform DER -out '" + der + "'");
        certificate = cryptotest::readFile(der);
    }

    // The content of a message, opened by OpenSSL with this key.
    ByteVector open(const cryptotest::TempDir& dir, const ByteVector& message) const
    {
        cryptotest::writeFile(dir.file("message.der"), message);
        openssl("cms -decrypt -engine gost -binary -inform DER -in '" + dir.file("message.der").string() +
                "' -recip '" + pem + "' -inkey '" + key + "' -out '" + dir.file("content").string() + "'");
        return cryptotest::readFile(dir.file("content"));
    }

    std::string key;
    std::string pem;
    ByteVector certificate;
};

// Puts the key into a new container of the CSP stand-in with the password "secret".
inline void importIntoContainer(const OpensslKey& key, const std::string& container)
{
    cryptotest::run("echo secret | " ORVEX_CSP_ADMIN " import " + container + " '" + key.key +
                    "' >/dev/null");
}
