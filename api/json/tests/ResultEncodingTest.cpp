#include "api/json/ResultEncoding.h"
#include "api/security/PathToken.h"
#include "api/json/tests/OpenSslFixtures.h"
#include "api/testing/ApiTestSupport.h"
#include "base/json/BinaryFormat.h"
#include "base/text/Hex.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

TEST(ResultEncoding, KeyStoreInfoMembersByKind)
{
    KeyStoreInfo csp;
    csp.type = 2;
    csp.id = "container";
    csp.loginRequired = true;
    EXPECT_EQ(json(csp), json::parse(R"({"id":"container","loginRequired":true,"type":2})"));

    KeyStoreInfo device;
    device.id = "1234";
    device.chipType = "RUTOKEN_ECP-101";
    device.shortName = "Rutoken";
    device.userPinChanged = false;
    device.isUserPinLocked = true;
    device.cryptoType = "rutoken";
    device.cryptoName = "name";
    EXPECT_EQ(json(device), json::parse(R"({"chipType":"RUTOKEN_ECP-101","cryptoName":"name","cryptoType":"rutoken",
        "id":"1234","isAdminPinLocked":false,"isTrustSignSupported":false,"isUserPinDefault":true,
        "isUserPinLocked":true,"loginRequired":false,"shortName":"Rutoken","type":0})"));
}

TEST(ResultEncoding, FileKeyStoreCarriesItsPathToken)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    apitest::asTestUser([] {
        KeyStoreInfo file;
        file.type = 1;
        file.id = "/a/b.k";
        const std::string token = json(file).at("encryptedPath").get<std::string>();
        EXPECT_EQ(token.size(), 16 + security::PATH_TOKEN_MAC_DIGITS);
        EXPECT_EQ(token.substr(0, 4), "0006");
    });
}

TEST(ResultEncoding, KeyInfoAndCryptoTypeInfo)
{
    KeyInfo key;
    key.keyAlias = "k";
    key.systemId = 7;
    key.externalKeyId = 18446744073709551615ull;
    key.id = 3;
    key.size = 2048;
    key.passwordNotCached = true;
    const json encoded = key;
    EXPECT_EQ(encoded.at("externalKeyId"), "18446744073709551615");
    EXPECT_EQ(encoded.at("systemId"), 7);
    EXPECT_EQ(encoded.size(), 12u);
    for (const char* absent : {"id", "size", "passwordNotCached"})
        EXPECT_FALSE(encoded.contains(absent)) << absent;

    CryptoTypeInfo none;
    none.fullName = "f";
    EXPECT_EQ(json(none), json::parse(
        R"({"chipType":null,"fullName":"f","keystoreProtocol":null,"keystoreTypes":[],"shortName":""})"));
    CryptoTypeInfo device{"f", "s", 0, "ST19-005", {0}};
    EXPECT_EQ(json(device).at("chipType"), "ST19-005");
    EXPECT_EQ(json(device).at("keystoreProtocol"), 0);
    EXPECT_EQ(json(device).at("keystoreTypes"), json::parse("[0]"));
}

TEST(ResultEncoding, KeyUsageObject)
{
    EXPECT_EQ(cryptoprovider::parse::keyUsageToJson({5, true}),
              json::parse(R"({"critical":true,"digitalSignature":true,"keyEncipherment":true})"));
    EXPECT_EQ(cryptoprovider::parse::keyUsageToJson({0, false}), json::parse(R"({"critical":false})"));
}

// Certificates and requests made by OpenSSL, checked against OpenSSL's own view of them.
class OpenSslObjects : public ::testing::Test
{
  protected:
    static Bytes load(const std::string& name) { return fixtures::load(name); }
    static std::string text(const std::string& name) { return fixtures::text(name); }
};

// The version as OpenSSL prints it ("Version: 1 (0x0)" -> "00").
std::string openssl_version(const Bytes&)
{
    const auto shown = testsupport::run(std::string("openssl x509 -inform DER -noout -text -in '") + API_FIXTURE_DIR +
                                        "/cert.der' | grep -o 'Version: [0-9]'");
    return shown.output.find("Version: 3") != std::string::npos ? "02" : "00";
}

TEST_F(OpenSslObjects, CertificateProperties)
{
    X509 certificate(load("cert.der"));
    certificate.setId({0xAB, 0x01});
    const Bytes der = load("cert.der");
    const Bytes publicKeyInfo = load("key.pub.der");
    const std::string times = text("cert.times");
    const json encoded = conv::certificateToJson(certificate, "base64");
    const json& properties = encoded.at("certificateProperties");

    EXPECT_EQ(encoded.at("certId"), "AB01");
    EXPECT_EQ(encoded.at("x509"), conv::binary_to_format(der, "base64"));
    // OpenSSL writes a certificate without extensions as version 1 (the value 0).
    EXPECT_EQ(properties.at("version"), openssl_version(der));
    EXPECT_EQ(properties.at("subject"), "Тест API");
    EXPECT_EQ(properties.at("issuer"), "Тест API");
    EXPECT_EQ(properties.at("serialNumber"), "0102A0");
    EXPECT_EQ(properties.at("notBefore").get<std::string>() + "\n" + properties.at("notAfter").get<std::string>() + "\n",
              times);
    // The signature value is the last 64 bytes of the certificate; the key the last 64 of the key info.
    EXPECT_EQ(properties.at("thumbprint"), conv::bytes_to_hex(Bytes(der.end() - 64, der.end())));
    EXPECT_EQ(properties.at("publicKey"), conv::bytes_to_hex(Bytes(publicKeyInfo.end() - 64, publicKeyInfo.end())));
    // The key's algorithm and parameter set (OpenSSL's paramset A of a 256-bit key is CryptoPro A).
    EXPECT_EQ(properties.at("algOid"), "1.2.643.7.1.1.1.1");
    EXPECT_EQ(properties.at("algName"), "GOST R 34.10-2012-256");
    EXPECT_EQ(properties.at("paramsOid"), "1.2.643.2.2.35.1");
    EXPECT_FALSE(properties.at("paramsName").get<std::string>().empty());
    EXPECT_EQ(properties.size(), 12u);

    CertificatesInfo info;
    info.keystore.id = "s";
    info.certificates = {certificate, certificate};
    const json listing = conv::certificatesToJson(info, "hex");
    EXPECT_EQ(listing.at("keystore").at("id"), "s");
    EXPECT_EQ(listing.at("certificates").size(), 2u);
}

TEST_F(OpenSslObjects, MalformedCertificateKeepsTheReadableMembers)
{
    Bytes der = load("cert.der");
    der.resize(der.size() - 10); // the signature is cut short
    const json properties = X509(der);
    EXPECT_FALSE(properties.contains("thumbprint"));
    EXPECT_TRUE(properties.is_object());
}

TEST_F(OpenSslObjects, RequestProperties)
{
    const Bytes der = load("req.der");
    const json encoded = Pkcs10(der);
    EXPECT_EQ(encoded.at("subjectDN").at("commonName"), "Запрос API");
    EXPECT_EQ(encoded.at("subjectDN").at("locality"), "Москва");
    EXPECT_EQ(encoded.at("subjectDN").at("organizationalUnit"), "ИТ");
    EXPECT_EQ(encoded.at("subjectDN").at("emailAddress"), "api@bank.example");
    EXPECT_EQ(encoded.at("subjectDN").at("country"), "RU");
    EXPECT_EQ(encoded.at("extensions"), json::parse(R"({
        "keyUsage":{"critical":true,"digitalSignature":true,"keyEncipherment":true},
        "extendedKeyUsage":{"critical":false,"oids":["1.3.6.1.5.5.7.3.2","1.3.6.1.5.5.7.3.4"]},
        "certificatePolicy":{"critical":false},
        "basicConstraints":{"critical":true,"isCa":false},
        "includeSubjSignTool":false,
        "customExtensions":[]})"));
    EXPECT_EQ(encoded.at("thumbprint"), conv::bytes_to_hex(Bytes(der.end() - 64, der.end())));
    EXPECT_EQ(encoded.at("algOid"), "1.2.643.7.1.1.1.1");
    EXPECT_EQ(encoded.at("paramsOid"), "1.2.643.2.2.35.1");
    EXPECT_EQ(encoded.at("paramsName"), json(X509(load("cert.der"))).at("paramsName"));
    const Bytes publicKeyInfo = load("key.pub.der");
    EXPECT_EQ(encoded.at("publicKey"), conv::bytes_to_hex(Bytes(publicKeyInfo.end() - 64, publicKeyInfo.end())));

    const json rsa = Pkcs10(load("req-rsa.der"));
    EXPECT_EQ(rsa.at("algOid"), "1.2.840.113549.1.1.1");
    std::string modulus = text("rsa.modulus");
    modulus.erase(modulus.find_last_not_of('\n') + 1);
    const std::string encodedModulus = rsa.at("publicKey").at("modulus").get<std::string>();
    EXPECT_EQ(encodedModulus.substr(encodedModulus.size() - modulus.size()), modulus);
    EXPECT_EQ(rsa.at("publicKey").at("exponent"), 3);
}

} // namespace
