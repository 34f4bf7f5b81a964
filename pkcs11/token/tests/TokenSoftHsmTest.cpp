// Key discovery on a foreign module (SoftHSM2 in a private token folder): RSA keys with and without a
// certificate on the token, and a key whose label carries the system's key container.
#include "pkcs11/token/tests/TestToken.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/keys/Pkcs11KeyRecord.h"
#include "pki/testing/OpenSsl.h"
#include "provider/keys/MetaInfoContainer.h"
#include "provider/keys/TokenKeyRecord.h"
#include "testing/softhsm/softhsm_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace
{

using token_test::TestToken;

// SoftHSM's slot description names the slot by its id; the token finds its slot by that text.
std::string slotName(unsigned long slot)
{
    char text[32];
    std::snprintf(text, sizeof text, "SoftHSM slot ID 0x%lx", slot);
    return text;
}

class TokenSoftHsm : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        token = std::make_shared<TestToken>(slotName(hsm.slot()), SoftHsmToken::LIBRARY);
        // Sessions go to the slot whose token carries the store's id as its serial (in capitals).
        const CK_TOKEN_INFO info = token->tokenInfo();
        std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
        serial.erase(serial.find_last_not_of(' ') + 1);
        std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::toupper(c); });
        token->setId(serial);
        token->setCachedPin(L"12345678");
    }
    void TearDown() override { token->logout(); }

    std::string path(const std::string& name) const { return (hsm.folder() / name).string(); }

    // An RSA pair made by pkcs11-tool with a plain label.
    void rsaPair(const std::string& id, const std::string& label)
    {
        const std::string output = hsm.tool("--keypairgen --key-type rsa:1024 --id " + id + " --label '" + label + "'");
        ASSERT_NE(output.find("Private Key Object; RSA"), std::string::npos) << output;
    }

    // A certificate of a test CA for the token's key of an id, written onto the token under the same id.
    void certifyOnToken(const std::string& id, const std::string& commonName, int serial)
    {
        hsm.tool("--read-object --type pubkey --id " + id + " -o " + path(id + ".pub.der"));
        ASSERT_EQ(openssl_cli::run("openssl pkey -pubin -inform DER -in " + path(id + ".pub.der") + " -out " +
                                   path(id + ".pub.pem"))
                      .status,
                  0);
        ASSERT_EQ(openssl_cli::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + path("ca.key") +
                                   " -subj /CN=Test-CA -days 2 -out " + path("ca.pem"))
                      .status,
                  0);
        ASSERT_EQ(openssl_cli::run("openssl req -new -newkey rsa:1024 -nodes -keyout " + path("any.key") +
                                   " -subj /CN=" + commonName + " -out " + path("any.csr"))
                      .status,
                  0);
        ASSERT_EQ(openssl_cli::run("openssl x509 -req -in " + path("any.csr") + " -CA " + path("ca.pem") + " -CAkey " +
                                   path("ca.key") + " -set_serial " + std::to_string(serial) + " -force_pubkey " +
                                   path(id + ".pub.pem") + " -days 2 -outform DER -out " + path(id + ".cert.der"))
                      .status,
                  0);
        const std::string output =
            hsm.tool("--write-object " + path(id + ".cert.der") + " --type cert --id " + id + " --label cert" + id);
        ASSERT_NE(output.find("Certificate Object"), std::string::npos) << output;
    }

    std::vector<std::string> aliases()
    {
        token->updateKeysInfo();
        std::vector<std::string> listed;
        for (const auto& key : token->getKeys())
            listed.push_back(key.second->alias());
        return listed;
    }

    SoftHsmToken hsm;
    std::shared_ptr<TestToken> token;
};

// Other keys are described from a GOST public-key value (CKA_VALUE) that RSA public keys do not have:
// an RSA key is not listed, with or without its certificate on the token; the keys after it are.
TEST_F(TokenSoftHsm, RsaKeysWithAndWithoutCertificatesAreNotListed)
{
    rsaPair("0101", "rsa plain");
    rsaPair("0102", "rsa certified");
    certifyOnToken("0102", "Certified", 77);
    // pkcs11-tool sees both pairs and the certificate: only the listing leaves them out.
    const std::string objects = hsm.tool("-O");
    EXPECT_EQ(objects.find("Certificate Object"), objects.rfind("Certificate Object")) << objects;
    EXPECT_NE(objects.find("label:      rsa plain"), std::string::npos) << objects;
    EXPECT_TRUE(aliases().empty());

    // A key whose label holds the system's key container is listed from the label alone (the key object
    // is not looked at), whatever failed before it in the same listing.
    MetaInfoContainer container;
    const TokenKeyRecord record("System key", 4, 321, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN,
                                crypto_pro_param::A, token->getGost3410AlgParams(), 3, "zuvovi");
    container.setPayload(record.data(FORMAT_VERSION_1));
    rsaPair("0103", "placeholder");
    token->login(L"12345678");
    auto& helper = *token->pkcs11Helper();
    helper.writeAttribute(helper.findKeyObject({0x01, 0x03}, pkcs11::PRIVATE_KEY_VALUE), container.base64(),
                          CKA_LABEL);
    token->logout();

    EXPECT_EQ(aliases(), std::vector<std::string>{"System key"});
    const auto key = pkcs11::key(token->findKeyByAlias("System key", false));
    EXPECT_EQ(key->keyId(), (ByteVector{0x01, 0x03}));
    EXPECT_EQ(key->externalId(), 321u);
    EXPECT_EQ(key->systemId(), 4);
    EXPECT_FALSE(key->hasPassword());
    EXPECT_TRUE(key->isChangeable());
}

} // namespace
