// Requests made by openssl parse and agree with what openssl prints; what the encoders write is
// accepted by openssl (asn1parse, req -verify) and reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "pki/asn1/Der.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/testing/AlgorithmNames.h"
#include "pki/testing/Fixtures.h"
#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"

namespace {

using openssl_cli::after;
using openssl_cli::plainHex;
using openssl_cli::run;

std::string reqCommand(const std::string& path, const std::string& options)
{
    return "openssl req -engine gost -inform DER -in '" + path + "' -noout " + options;
}

std::string fieldOf(const SubjectDN& s, const std::string& sname)
{
    const std::map<std::string, const std::string*> fields{
        {"C", &s.country},          {"ST", &s.stateOrProvince}, {"L", &s.locality},         {"O", &s.organization},
        {"OU", &s.organizationalUnit}, {"title", &s.title},     {"CN", &s.commonName},      {"emailAddress", &s.emailAddress},
        {"serialNumber", &s.serialNumber}, {"street", &s.streetAddress}, {"SN", &s.surname}, {"GN", &s.givenName},
        {"INN", &s.inn},            {"OGRN", &s.ogrn},          {"SNILS", &s.snils},        {"OGRNIP", &s.ogrnIp},
    };
    const auto found = fields.find(sname);
    return found == fields.end() ? "<no field for " + sname + ">" : *found->second;
}

std::int32_t keyUsageBits(const std::string& words)
{
    const std::pair<const char*, std::int32_t> names[] = {
        {"Digital Signature", digitalSignature}, {"Non Repudiation", nonRepudiation},
        {"Key Encipherment", keyEncipherment},  {"Data Encipherment", dataEncipherment},
        {"Key Agreement", keyAgreement},        {"Certificate Sign", keyCertSign},
        {"CRL Sign", cRLSign},                  {"Encipher Only", encipherOnly},
        {"Decipher Only", decipherOnly}};
    std::int32_t bits = 0;
    for (const auto& [name, bit] : names)
        if (words.find(name) != std::string::npos) bits |= bit;
    return bits;
}

// The line after the one holding label.
std::string lineAfter(const std::string& text, const std::string& label)
{
    const std::vector<std::string> all = openssl_cli::lines(text);
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].find(label) != std::string::npos) return openssl_cli::trim(all[i + 1]);
    return {};
}

class OpenSslRequests : public ::testing::TestWithParam<std::string> {};

TEST_P(OpenSslRequests, GettersAgreeWithOpenSsl)
{
    const std::string name = GetParam();
    const ByteVector der = fixtures::load(name);
    const Pkcs10 request(der);
    const std::string text = run(reqCommand(fixtures::path(name), "-text")).output;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(request.data(), der) << name;  // openssl writes NULL parameters, minimal lengths

    const SubjectDN subject = request.subject();
    const auto names = openssl_cli::nameLines(
        run(reqCommand(fixtures::path(name), "-subject -nameopt sep_multiline,utf8,-esc_msb,sname")).output);
    ASSERT_FALSE(names.empty());
    for (const auto& [sname, value] : names) EXPECT_EQ(fieldOf(subject, sname), value) << name << " " << sname;

    EXPECT_EQ(findSignAlgorithmId(ObjectIdentifier(request.signAlgorithmOid())).name(),
              openssl_names::lookup(openssl_names::SIGNATURE, after(text, "Signature Algorithm:")));
    const Pkcs10::PublicKeyInfo key = request.publicKeyInfo();
    EXPECT_EQ(key.algorithm.name(), openssl_names::lookup(openssl_names::PUBLIC_KEY, after(text, "Public Key Algorithm:")));
    if (key.algorithm.isGost()) {
        const std::string bigEndian = plainHex(key.key.reversePelmo2().gostKey());
        const std::size_t half = bigEndian.size() / 2;
        const std::string x = after(text, "X:"), y = after(text, "Y:");
        EXPECT_EQ(bigEndian.substr(0, half), std::string(half - x.size(), '0') + x) << name;
        EXPECT_EQ(bigEndian.substr(half), std::string(half - y.size(), '0') + y) << name;
        EXPECT_EQ(key.paramSet.toString(), openssl_names::lookup(openssl_names::PARAM_SET, after(text, "Parameter set:")));
    } else {
        EXPECT_EQ(plainHex(key.key.rsaKey().modulus), openssl_cli::hexBlockAfter(text, "Modulus:"));
        const std::string exponent = after(text, "Exponent:");
        EXPECT_EQ(std::to_string(key.key.rsaKey().exponent), exponent.substr(0, exponent.find(' ')));
    }
    // the key info re-encodes as openssl wrote it, 2001 and 2012-256 parameters included
    if (!isGost2012_512(key.algorithm)) {
        EXPECT_EQ(der::encode(key), der::getSequense(request.certRequestInfo()).at(2)) << name;
    }
    EXPECT_EQ(plainHex(request.signature()), openssl_cli::hexBlockAfter(text, "Signature Value:"));

    // requested extensions
    if (text.find("Requested Extensions") == std::string::npos) {
        EXPECT_EQ(request.extensions().keyUsage.first, 0) << name;
        return;
    }
    const Extensions ext = request.extensions();
    EXPECT_EQ(ext.keyUsage.first, keyUsageBits(lineAfter(text, "X509v3 Key Usage:")));
    EXPECT_EQ(ext.keyUsage.second, after(text, "X509v3 Key Usage:") == "critical");
    const bool hasConstraints = text.find("X509v3 Basic Constraints:") != std::string::npos;
    EXPECT_EQ(ext.basicConstraints.present, hasConstraints);
    if (hasConstraints) {
        EXPECT_EQ(ext.basicConstraints.isCa, lineAfter(text, "X509v3 Basic Constraints:") == "CA:TRUE");
        EXPECT_EQ(ext.basicConstraints.critical, after(text, "X509v3 Basic Constraints:") == "critical");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenSslRequests, ::testing::ValuesIn(fixtures::names("req-")),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(OpenSslRequestSet, RichRequestReadsEveryExtensionKind)
{
    const Extensions ext = Pkcs10(fixtures::load("req-rsa-ext")).extensions();
    EXPECT_EQ(ext.keyUsage, (std::pair<std::int32_t, bool>{digitalSignature | nonRepudiation | keyEncipherment | decipherOnly, true}));
    EXPECT_EQ(ext.extendedKeyUsage.first,
              (std::vector<ObjectIdentifier>{ObjectIdentifier("1.3.6.1.5.5.7.3.2"), ObjectIdentifier("1.3.6.1.5.5.7.3.4")}));
    EXPECT_EQ(ext.certificatePolicy.first, (std::vector<ObjectIdentifier>{ObjectIdentifier("1.2.3.4"), ObjectIdentifier("1.2.3.5")}));
    EXPECT_TRUE(ext.basicConstraints.critical);
    EXPECT_FALSE(ext.basicConstraints.isCa);
    EXPECT_TRUE(ext.includeSubjSignTool);
    EXPECT_EQ(ext.subjSignTool, "Signing tool");
    ASSERT_EQ(ext.customExtensions.size(), 1u);
    EXPECT_EQ(ext.customExtensions[0].oid, ObjectIdentifier("2.5.29.17"));
}

TEST(OpenSslRequestSet, P256IsAnUnknownAlgorithm)
{
    EXPECT_THROW(Pkcs10(fixtures::load("req-p256")), UnknownAlgorithm);
}

// Everything below is written by the encoders and handed to openssl.
bool asn1parseAccepts(const ByteVector& der, const std::string& file)
{
    const std::string path = fixtures::directory() + "/" + file;
    openssl_cli::writeFile(path, der);
    return run("openssl asn1parse -inform DER -in '" + path + "'").status == 0;
}

Pkcs10::Info richInfo(const Pkcs10::PublicKeyInfo& key)
{
    Pkcs10::Info info;
    info.publicKeyInfo = key;
    SubjectDN& s = info.subject;
    s.country = "RU";
    s.stateOrProvince = "77 Москва";
    s.locality = "Москва";
    s.organization = "Банк";
    s.organizationalUnit = "IT";
    s.title = "Director";
    s.commonName = "Иванов Иван";
    s.emailAddress = "ivan@bank.ru";
    s.serialNumber = "12345";
    s.postalAddress = "Moscow, 1";
    s.surname = "Иванов";
    s.givenName = "Иван";
    s.streetAddress = "Tverskaya 1";
    s.inn = "007707083893";
    s.ogrn = "1027700132195";
    s.snils = "12345678901";
    info.extensions.keyUsage = {digitalSignature | nonRepudiation | decipherOnly, true};
    info.extensions.extendedKeyUsage = {{ObjectIdentifier("1.3.6.1.5.5.7.3.2")}, false};
    info.extensions.certificatePolicy = {{ObjectIdentifier("1.2.3.4")}, false};
    info.extensions.basicConstraints = {true, true, true};
    info.extensions.includeSubjSignTool = true;
    info.extensions.subjSignTool = "Средство";
    return info;
}

TEST(OpenSslRequestSet, SignedRequestsVerifyInOpenSsl)
{
    struct Case {
        const char* fixture;
        const char* key;
        const char* digest;
        const AlgorithmId* algorithm;
    } cases[] = {
        {"req-rsa-ext", "rsa.key", "-sha256", &SHA256_WITH_RSA_ENCRYPTION},
        {"req-gost2012-256-names", "g256a.key", "-md_gost12_256", &GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {"req-gost2001-plain", "g01a.key", "-md_gost94", &GOST_R_3410_2001_GOST_R_3411_1994},
    };
    for (const Case& c : cases) {
        const Pkcs10::PublicKeyInfo key = Pkcs10(fixtures::load(c.fixture)).publicKeyInfo();
        const ByteVector toSign = richInfo(key).data();
        const std::string infoPath = fixtures::directory() + "/info.der";
        openssl_cli::writeFile(infoPath, toSign);
        const std::string signature = run(std::string("openssl dgst -engine gost ") + c.digest + " -sign '" +
                                          fixtures::directory() + "/keys/" + c.key + "' '" + infoPath + "'").output;
        ASSERT_FALSE(signature.empty()) << c.fixture;
        const Pkcs10 request(*c.algorithm, toSign, ByteVector(signature.begin(), signature.end()));
        ASSERT_TRUE(asn1parseAccepts(request.data(), "built-signed.der")) << c.fixture;
        const std::string path = fixtures::directory() + "/built-signed.der";
        // openssl 3.0 exits with 0 either way: read its verdict
        const std::string verdict = run(reqCommand(path, "-verify") + " 2>&1 | cat").output;
        EXPECT_NE(verdict.find("self-signature verify OK"), std::string::npos) << c.fixture << verdict;
        const std::string text = run(reqCommand(path, "-text")).output;
        EXPECT_NE(text.find("Digital Signature, Non Repudiation, Decipher Only"), std::string::npos) << c.fixture;
        EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << c.fixture;
        const auto names =
            openssl_cli::nameLines(run(reqCommand(path, "-subject -nameopt sep_multiline,utf8,-esc_msb,sname")).output);
        EXPECT_EQ(names.size(), 16u) << c.fixture;
        EXPECT_EQ(names.front(), (std::pair<std::string, std::string>{"C", "RU"}));
        const Pkcs10 back(request.data());
        EXPECT_EQ(back.subject().postalAddress, "Moscow, 1");
        EXPECT_EQ(back.subject().commonName, "Иванов Иван");
        EXPECT_EQ(back.extensions().subjSignTool, "Средство");
        EXPECT_EQ(back.publicKeyInfo().key, key.key);
    }
}

TEST(OpenSslRequestSet, EncodersWriteWhatOpenSslReads)
{
    for (const std::string& name : {std::string("req-gost2012-256-names"), std::string("req-gost2001-plain"),
                                    std::string("req-gost2012-512-ku"), std::string("req-rsa-ext")}) {
        const Pkcs10 source(fixtures::load(name));
        const Pkcs10::Info info = richInfo(source.publicKeyInfo());
        const Pkcs10 built(findSignAlgorithmId(ObjectIdentifier(source.signAlgorithmOid())), info.data(), source.signature());
        EXPECT_TRUE(asn1parseAccepts(built.data(), "built.der")) << name;
        EXPECT_EQ(run(reqCommand(fixtures::directory() + "/built.der", "-text")).status, 0) << name;

        const ValidityPeriod validity{Asn1Time(std::string_view("261201000000Z")), Asn1Time(std::string_view("20500101000000Z"))};
        const TbsCertificate tbs(built.data(), {0x00, 0x9C}, validity);
        EXPECT_TRUE(asn1parseAccepts(tbs.derEncoding(), "tbs.der")) << name;
        const X509 cert(X509::DEFAULT_CERT_ID, tbs, der::encode(source.signature(), 0));
        ASSERT_TRUE(asn1parseAccepts(cert.data(), "cert.der")) << name;
        const std::string certPath = fixtures::directory() + "/cert.der";
        const std::string text = run("openssl x509 -engine gost -inform DER -in '" + certPath + "' -noout -text").output;
        EXPECT_NE(text.find("Not After : Jan  1 00:00:00 2050 GMT"), std::string::npos) << name;
        EXPECT_EQ(run("openssl x509 -inform DER -in '" + certPath + "' -noout -serial").output, "serial=9C\n");
        // the subject key identifier is SHA-1 of the key as the request carries it
        const PublicKey key = source.publicKeyInfo().key;
        openssl_cli::writeFile(fixtures::directory() + "/key.bin", key.isGost() ? key.gostKey() : key.derEncoding());
        const std::string digest =
            run("openssl dgst -sha1 -hex '" + fixtures::directory() + "/key.bin'").output;
        std::string upper = digest.substr(digest.rfind(' ') + 1, 40);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_EQ(plainHex(tbs.getSubjectKeyIdentyfier()), upper) << name;
        EXPECT_EQ(cert.subjectName(), "Иванов Иван");
        EXPECT_EQ(cert.publicKey(ENDIAN_0), key);
    }
}

}  // namespace
