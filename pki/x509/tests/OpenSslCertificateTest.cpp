// Certificates made by openssl parse, and every getter agrees with what openssl prints for them.
#include <gtest/gtest.h>

#include <algorithm>

#include "pki/asn1/Der.h"
#include "pki/testing/AlgorithmNames.h"
#include "pki/testing/Fixtures.h"
#include "pki/x509/Pem.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"

namespace {

using openssl_cli::after;
using openssl_cli::plainHex;
using openssl_cli::run;

std::string x509Command(const std::string& name, const std::string& options)
{
    return "openssl x509 -engine gost -inform DER -in '" + fixtures::path(name) + "' -noout " + options;
}

// "2026-12-13 20:19:04Z" -> "20261213201904Z"
std::string isoToGeneralized(const std::string& iso)
{
    std::string out;
    for (const char c : iso)
        if (std::isdigit(static_cast<unsigned char>(c)) || c == 'Z') out += c;
    return out;
}

std::string commonName(const std::string& nameText)
{
    for (const auto& [type, value] : openssl_cli::nameLines(nameText))
        if (type == "CN") return value;
    return {};
}

std::string paddedHex(const std::string& hex, std::size_t bytes)
{
    return std::string(bytes * 2 > hex.size() ? bytes * 2 - hex.size() : 0, '0') + hex;
}

class OpenSslCertificates : public ::testing::TestWithParam<std::string> {};

TEST_P(OpenSslCertificates, GettersAgreeWithOpenSsl)
{
    const std::string name = GetParam();
    const X509 cert(fixtures::load(name));
    const std::string text = run(x509Command(name, "-text")).output;
    ASSERT_FALSE(text.empty()) << name;

    // version, serial, names, validity
    const std::string version = after(text, "Version:");
    EXPECT_EQ(version.substr(version.find("0x") + 2, 1), std::to_string(cert.version().front())) << name;
    EXPECT_EQ("serial=" + plainHex(deleteLeadingZeros(cert.serial())) + "\n", run(x509Command(name, "-serial")).output);
    const std::string nameopt = "-nameopt sep_multiline,utf8,-esc_msb,sname";
    EXPECT_EQ(cert.subjectName(), commonName(run(x509Command(name, "-subject " + nameopt)).output)) << name;
    EXPECT_EQ(cert.issuerName(), commonName(run(x509Command(name, "-issuer " + nameopt)).output)) << name;
    const std::string dates = run(x509Command(name, "-dateopt iso_8601 -startdate -enddate")).output;
    const ValidityPeriod validity = cert.validityPeriod();
    EXPECT_EQ(conv::utc_to_generalized(validity.notBefore.time()), isoToGeneralized(after(dates, "notBefore=")));
    EXPECT_EQ(conv::utc_to_generalized(validity.notAfter.time()), isoToGeneralized(after(dates, "notAfter=")));
    EXPECT_FALSE(cert::hasExpired(cert.data()));

    // algorithms
    EXPECT_EQ(cert.algorithm().name(), openssl_names::lookup(openssl_names::SIGNATURE, after(text, "Signature Algorithm:")));
    const AlgorithmId keyAlgorithm = cert.signAlgorithm();
    EXPECT_EQ(keyAlgorithm.name(), openssl_names::lookup(openssl_names::PUBLIC_KEY, after(text, "Public Key Algorithm:")));

    // key: openssl prints the GOST coordinates big-endian, the certificate holds them little-endian
    if (keyAlgorithm.isGost()) {
        const ByteVector stored = cert.gostPublicKey(ENDIAN_0);
        const std::size_t half = stored.size() / 2;
        const std::string bigEndian = plainHex(cert.publicKey(ENDIAN_1).gostKey());
        EXPECT_EQ(bigEndian.substr(0, half * 2), paddedHex(after(text, "X:"), half)) << name;
        EXPECT_EQ(bigEndian.substr(half * 2), paddedHex(after(text, "Y:"), half)) << name;
        EXPECT_EQ(cert.gost3410ParamsOid(), openssl_names::lookup(openssl_names::PARAM_SET, after(text, "Parameter set:")));
        EXPECT_EQ(cert.publicKey(ENDIAN_0).reversePelmo2(), cert.publicKey(ENDIAN_1));
    } else {
        const RsaPublicKey key = cert.rsaPublicKey();
        EXPECT_EQ(plainHex(key.modulus), openssl_cli::hexBlockAfter(text, "Modulus:")) << name;
        const std::string exponent = after(text, "Exponent:");
        EXPECT_EQ(std::to_string(key.exponent), exponent.substr(0, exponent.find(' ')));
    }
    // the key re-encodes to the subjectPublicKey BIT STRING as stored
    EXPECT_EQ(cert.publicKey(ENDIAN_0).derEncoding(), cert.keyInfo().at(1)) << name;

    // signature
    EXPECT_EQ(plainHex(cert.signature()), openssl_cli::hexBlockAfter(text, "Signature Value:")) << name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenSslCertificates, ::testing::ValuesIn(fixtures::names("cert-")),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(OpenSslCertificateSet, CoversTheKeyKindsAndVersions)
{
    const std::vector<std::string> names = fixtures::names("cert-");
    int v1 = 0, v3 = 0;
    for (const std::string& name : names) (X509(fixtures::load(name)).version().front() == 0 ? v1 : v3)++;
    EXPECT_GE(v1, 3);
    EXPECT_GE(v3, 3);
    EXPECT_GE(names.size(), 10u);
}

TEST(OpenSslCertificateSet, P256IsAnUnknownAlgorithm)
{
    const X509 cert(fixtures::load("cert-p256"));
    EXPECT_EQ(cert.subjectName(), "P-256");
    EXPECT_TRUE(cert.algorithm().empty());
    EXPECT_THROW(cert.signAlgorithm(), UnknownAlgorithm);
    EXPECT_THROW(cert.publicKey(ENDIAN_0), UnknownAlgorithm);
}

TEST(OpenSslCertificateSet, PemRoundTripsThroughOpenSsl)
{
    const ByteVector der = fixtures::load("cert-gost2012-256-v3");
    const ByteVector pem = conv::x509_to_pem(der);
    const std::string pemPath = fixtures::directory() + "/written.pem";
    openssl_cli::writeFile(pemPath, pem);
    const std::string outPath = fixtures::directory() + "/written-back.bin";
    ASSERT_EQ(run("openssl x509 -in '" + pemPath + "' -outform DER -out '" + outPath + "'").status, 0);
    EXPECT_EQ(openssl_cli::readFile(outPath), der);

    const std::string opensslPem =
        run("openssl x509 -inform DER -in '" + fixtures::path("cert-gost2012-256-v3") + "' -outform PEM").output;
    EXPECT_EQ(std::string(pem.begin(), pem.end()), opensslPem);
    EXPECT_EQ(conv::pem_to_x509(ByteVector(opensslPem.begin(), opensslPem.end())), der);
}

}  // namespace
