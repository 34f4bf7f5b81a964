// A key store whose key is held in software (GOST R 34.10-2001 on CryptoPro A, hashes by DigestStd): its
// requests and CMS signatures must satisfy OpenSSL with the GOST engine.
#include "crypto/testing/OpensslTool.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "provider/engines/DigestStd.h"
#include "provider/engines/StandartCrypto.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

namespace
{

using cryptotest::Bytes;

class SoftwareStore : public StubKeyStore
{
  public:
    SoftwareStore() : StubKeyStore("software", 0, "std")
    {
        StandartCrypto::instance()->setKey(
            "soft", PrivateKeyInfo{cryptotest::fromHex(
                                       "1F2E3D4C5B6A79880102030405060708090A0B0C0D0E0F101112131415161718"),
                                   GOST_R_3410_2001, crypto_pro_param::A});
    }

    // The GOST R 34.11-94 hash (parameter set by the endian flag) as the core's big-endian number, signed
    // r then s.
    std::vector<ByteVector> sign(const KeyRecord&, const std::vector<ByteVector>& data, bool endian) override
    {
        std::vector<ByteVector> signatures;
        for (const auto& item : data)
            signatures.push_back(StandartCrypto::instance()->sign(
                digest(item, GOST_R_3411_1994, ENDIAN_1, gost3411::paramSet(endian))));
        return signatures;
    }
    ByteVector getPublicKey(const KeyRecord&) override { return StandartCrypto::instance()->getPublicKey(); }
};

// The key record names the signature algorithm with its digest: OpenSSL pairs no digest with the bare
// GOST R 34.10-2001 key algorithm.
KeyRecord softKey()
{
    return KeyRecord("soft", GOST_R_3410_2001_GOST_R_3411_1994, crypto_pro_param::A, "std", X509());
}

SubjectDN subject()
{
    SubjectDN dn;
    dn.commonName = "Software store";
    dn.organization = "Test";
    dn.country = "RU";
    return dn;
}

bool opensslAccepts(const std::string& command)
{
    try {
        cryptotest::run(command + " >/dev/null 2>&1");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

class SoftwareStoreTest : public ::testing::Test
{
  protected:
    bool requestVerifies(const ByteVector& request, bool der)
    {
        cryptotest::writeFile(dir.file("req"), request);
        // This OpenSSL exits with 0 whatever the check found; its verdict is in the text.
        std::string out;
        try {
            out = cryptotest::run("openssl req -engine gost -verify -noout -inform " +
                                  std::string(der ? "DER" : "PEM") + " -in '" + dir.file("req").string() +
                                  "' 2>&1");
        } catch (const std::runtime_error&) {
            return false;
        }
        return out.find("self-signature verify OK") != std::string::npos;
    }

    cryptotest::TempDir dir;
    SoftwareStore store;
};

TEST_F(SoftwareStoreTest, RequestsPassOpensslVerification)
{
    Extensions extensions;
    extensions.includeSubjSignTool = true;
    const ByteVector der = store.createPkcs10(softKey(), subject(), extensions, true, GOST_R_3411_1994);
    EXPECT_TRUE(requestVerifies(der, true));
    EXPECT_EQ(extensions.subjSignTool, ""); // "std" has an empty full name
    const Pkcs10 request(der);
    EXPECT_EQ(request.signAlgorithmOid(), "1.2.643.2.2.3");
    EXPECT_EQ(request.publicKeyInfo().key, store.publicKey(softKey(), ENDIAN_0));

    const ByteVector pem = store.createPkcs10(softKey(), subject(), extensions, false, GOST_R_3411_1994);
    EXPECT_TRUE(requestVerifies(pem, false));

    // A changed byte of the signature, and a request info signed under another key, fail.
    ByteVector tampered = der;
    tampered[tampered.size() - 5] ^= 0x01;
    EXPECT_FALSE(requestVerifies(tampered, true));
    StubKeyStore other("other", 0, "std");
    other.publicKeyBytes = Bytes(64, 0x11);
    other.signatures = {Bytes(64, 0x22)};
    EXPECT_THROW(other.pkcs10Sign(softKey(), Pkcs10(der).certRequestInfo(), true, GOST_R_3411_1994),
                 InvalidKeyForPkcs10);
}

TEST_F(SoftwareStoreTest, CmsSignaturesPassOpensslVerificationWithATestCa)
{
    const auto path = [this](const char* name) { return "'" + dir.file(name).string() + "'"; };
    Extensions extensions;
    const Bytes issued = cryptotest::issueWithTestCa(
        dir, store.createPkcs10(softKey(), subject(), extensions, true, GOST_R_3411_1994), 7);
    KeyRecord key = softKey();
    key.setX509(X509(issued));

    const Bytes content = cryptotest::pseudoRandomBytes(500, 3);
    DigestStd digest;
    const auto attributes = pkcs9::generateSignedAttributes(
        digest.digest(content, GOST_R_3411_1994, ENDIAN_0, gost3411::paramSet(false)), pkcs9::Attributes{},
        true, pkcs9::EssCertIdV2{}, {}, {});
    const auto messages = store.cmsSign(key, {attributes, attributes}, false);
    ASSERT_EQ(messages.size(), 2u);
    cryptotest::writeFile(dir.file("content"), content);
    const std::string verify =
        "openssl cms -verify -engine gost -binary -inform DER -purpose any -out /dev/null"
        " -CAfile " +
        path("ca.pem") + " -content " + path("content") + " -in " + path("cms");
    for (const auto& message : messages) {
        cryptotest::writeFile(dir.file("cms"), message.derEncoding(true));
        EXPECT_TRUE(opensslAccepts(verify));
    }
    Bytes other = content;
    other[0] ^= 1;
    cryptotest::writeFile(dir.file("content"), other);
    EXPECT_FALSE(opensslAccepts(verify));
}

} // namespace
