// Verification by the own module's test form on its software slot against signatures that OpenSSL
// with the GOST engine made: raw signatures in both conventions, CMS with the caller's key, CAdES
// against the carried certificate, RSA over bare hashes; and the factory row.
#include "provider/engines/VerifySignZuvovi.h"

#include "crypto/testing/OpensslTool.h"
#include "pki/cms/Pkcs7.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using cryptotest::Bytes;

struct Algorithm {
    const char* name;
    const char* paramSet;
    const char* digest;
    AlgorithmId sign;
};

const Algorithm GOST2001{"gost2001", "A", "md_gost94", GOST_R_3410_2001};
const Algorithm GOST2012_256{"gost2012_256", "B", "md_gost12_256", GOST_R_3410_2012_256};
const Algorithm GOST2012_512{"gost2012_512", "A", "md_gost12_512", GOST_R_3410_2012_512};

// One key with a self-signed certificate made by openssl, and its content.
struct Signer {
    explicit Signer(const Algorithm& algorithm) : algorithm(algorithm), content(cryptotest::pseudoRandomBytes(700, 7))
    {
        cryptotest::run(std::string("openssl genpkey -engine gost -algorithm ") + algorithm.name +
                        " -pkeyopt paramset:" + algorithm.paramSet + " -out " + path("key.pem") + " 2>/dev/null");
        cryptotest::run("openssl req -engine gost -x509 -new -key " + path("key.pem") + " -subj '/CN=Signer' -days 2" +
                        " -out " + path("cert.pem") + " 2>/dev/null");
        cryptotest::run("openssl x509 -in " + path("cert.pem") + " -outform DER -out " + path("cert.der"));
        certificate = X509(cryptotest::readFile(dir.file("cert.der")));
        cryptotest::writeFile(dir.file("content"), content);
    }

    std::string path(const char* name) const { return "'" + dir.file(name).string() + "'"; }

    Bytes rawSignature() const
    {
        cryptotest::run(std::string("openssl dgst -engine gost -") + algorithm.digest + " -sign " + path("key.pem") +
                        " -out " + path("raw.sig") + " " + path("content") + " 2>/dev/null");
        return cryptotest::readFile(dir.file("raw.sig"));
    }

    std::vector<SignerInfo> cms(const std::string& options) const
    {
        cryptotest::run(std::string("openssl cms -sign -engine gost -binary -md ") + algorithm.digest + " -in " +
                        path("content") + " -signer " + path("cert.pem") + " -inkey " + path("key.pem") +
                        " -outform DER -out " + path("cms.der") + " " + options + " 2>/dev/null");
        return Pkcs7(cryptotest::readFile(dir.file("cms.der")), pkcs7::STANDARD).signerInfos();
    }

    Algorithm algorithm;
    Bytes content;
    cryptotest::TempDir dir;
    X509 certificate;
};

Bytes changed(Bytes bytes, std::size_t at)
{
    bytes.at(at) ^= 0x01;
    return bytes;
}

Bytes halvesExchanged(const Bytes& signature)
{
    Bytes out(signature.begin() + static_cast<long>(signature.size() / 2), signature.end());
    out.insert(out.end(), signature.begin(), signature.begin() + static_cast<long>(signature.size() / 2));
    return out;
}

class VerifyZuvovi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        card = didavo_sim::insertToken();
        didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
    }
    void TearDown() override
    {
        didavo_sim::removeToken();
        card.reset();
        didavo_sim::removeModuleFolder();
    }

    std::shared_ptr<cardsim::VuderCard> card;
};

TEST_F(VerifyZuvovi, RawGostSignaturesInBothConventions)
{
    VerifySignZuvovi engine;
    for (const Algorithm& algorithm : {GOST2001, GOST2012_256, GOST2012_512}) {
        SCOPED_TRACE(algorithm.name);
        const Signer signer(algorithm);
        const Bytes signature = signer.rawSignature();
        const PublicKey key = signer.certificate.publicKey(ENDIAN_0);
        const std::string params = signer.certificate.gost3410ParamsOid();
        // Outside internet-banking mode: the key as the certificate holds it, openssl's signature.
        EXPECT_TRUE(engine.verifyRawSign(signer.content, signature, key, algorithm.sign, params, false));
        EXPECT_FALSE(engine.verifyRawSign(signer.content, changed(signature, 3), key, algorithm.sign, params, false));
        EXPECT_FALSE(engine.verifyRawSign(changed(signer.content, 9), signature, key, algorithm.sign, params, false));
        // In it: the key with big-endian coordinates and the halves in the device's order, as a device
        // gives them. The GOST R 34.11-94 test set is no module's hash.
        const PublicKey deviceKey = key.reversePelmo2();
        const Bytes deviceSignature = halvesExchanged(signature);
        if (algorithm.sign == GOST_R_3410_2001) {
            EXPECT_THROW(engine.verifyRawSign(signer.content, deviceSignature, deviceKey, algorithm.sign, params, true),
                         FunctionNotImplemented);
            continue;
        }
        EXPECT_TRUE(engine.verifyRawSign(signer.content, deviceSignature, deviceKey, algorithm.sign, params, true));
        EXPECT_FALSE(engine.verifyRawSign(signer.content, changed(deviceSignature, 60), deviceKey, algorithm.sign,
                                          params, true));
        EXPECT_FALSE(engine.verifyRawSign(signer.content, signature, deviceKey, algorithm.sign, params, true));
    }
}

TEST_F(VerifyZuvovi, CmsWithTheCallersKeyAndCadesWithTheCarriedCertificate)
{
    VerifySignZuvovi engine;
    for (const Algorithm& algorithm : {GOST2001, GOST2012_256, GOST2012_512}) {
        SCOPED_TRACE(algorithm.name);
        const Signer signer(algorithm);
        const auto plain = signer.cms("-nocerts");
        const PublicKey key = signer.certificate.publicKey(ENDIAN_0);
        const std::string params = signer.certificate.gost3410ParamsOid();
        EXPECT_TRUE(engine.verifyCmsSign(signer.content, plain, false, key, params));
        EXPECT_FALSE(engine.verifyCmsSign(changed(signer.content, 5), plain, false, key, params));
        const Signer other(algorithm);
        EXPECT_FALSE(engine.verifyCmsSign(signer.content, plain, false, other.certificate.publicKey(ENDIAN_0), params));

        const auto cades = signer.cms("-cades");
        EXPECT_TRUE(engine.verifyCades(signer.content, cades));
        EXPECT_FALSE(engine.verifyCades(changed(signer.content, 100), cades));
    }
}

TEST_F(VerifyZuvovi, RsaSignaturesOverBareHashes)
{
    VerifySignZuvovi engine;
    const cryptotest::TempDir dir;
    const Bytes content = cryptotest::pseudoRandomBytes(500, 3);
    cryptotest::writeFile(dir.file("content"), content);
    const std::string folder = "'" + dir.file("").string();
    for (const int bits : {1024, 2048, 3072}) {
        SCOPED_TRACE(bits);
        cryptotest::run("openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout " + folder +
                        "key.pem' -subj /CN=Rsa -days 2 -outform DER -out " + folder + "cert.der' 2>/dev/null");
        cryptotest::run("openssl dgst -sha256 -sign " + folder + "key.pem' -out " + folder + "sig' " + folder +
                        "content'");
        const Bytes signature = cryptotest::readFile(dir.file("sig"));
        // The certificate's modulus keeps the sign byte of its DER INTEGER.
        const PublicKey key = X509(cryptotest::readFile(dir.file("cert.der"))).publicKey(ENDIAN_0);
        ASSERT_TRUE(key.isRsa());
        if (bits == 3072) {
            EXPECT_THROW(engine.verifyRawSign(content, signature, key, SHA256_WITH_RSA_ENCRYPTION, "", false),
                         FunctionNotImplemented);
            continue;
        }
        EXPECT_TRUE(engine.verifyRawSign(content, signature, key, SHA256_WITH_RSA_ENCRYPTION, "", false));
        for (const std::size_t at : {std::size_t{0}, signature.size() / 2, signature.size() - 1})
            EXPECT_FALSE(engine.verifyRawSign(content, changed(signature, at), key, SHA256_WITH_RSA_ENCRYPTION, "",
                                              false));
        EXPECT_FALSE(engine.verifyRawSign(changed(content, 0), signature, key, SHA256_WITH_RSA_ENCRYPTION, "", false));
        // a value beyond the modulus is an invalid signature, not an error
        EXPECT_FALSE(engine.verifyRawSign(content, Bytes(signature.size(), 0xFF), key, SHA256_WITH_RSA_ENCRYPTION, "",
                                          false));
        EXPECT_THROW(engine.verifyRsaSign({}, signature, key.rsaKey(), SHA256), std::runtime_error);
        EXPECT_THROW(engine.verifyRsaSign(content, signature, RsaPublicKey{}, SHA256), PublicKeyEmpty);
    }
}

TEST_F(VerifyZuvovi, TheFactoryRowGivesTheOwnModulesEngine)
{
    EXPECT_NE(std::dynamic_pointer_cast<VerifySignZuvovi>(getVerifySignEngineSoftware("zuvovi")), nullptr);
}

} // namespace
