// CMS signing on a PKCS#11 token over the system's own module with a simulated token, checked by
// openssl cms -verify against the test CA.
#include "pkcs11/token/tests/TokenFixture.h"

#include "pki/cms/Pkcs7.h"

namespace
{

using token_test::TokenFixture;

const AlgorithmId& SIGN_256 = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;
const AlgorithmId& SIGN_512 = GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN;

// The helpers share files in the fixture's folder: attributesFor writes content<i>, which
// opensslVerifies reads back by the same index, and ca.pem must exist by then. So a test calls
// certifiedKey, then attributesFor, then signs, then verifies.
class TokenSigning : public TokenFixture
{
  protected:
    // A token key with a certificate of the test CA on the token, listed from that certificate.
    std::pair<std::shared_ptr<KeyRecord>, ByteVector> certifiedKey(const AlgorithmId& algorithm,
                                                                   const std::string& paramSet)
    {
        makeCa();
        token->createNewKey("made", 0, algorithm, paramSet, "zuvovi", L"pw");
        const auto made = pkcs11::key(token->findKeyByAlias("made", false));
        const ByteVector der = certify(*made, "Signer", 0x4455);
        auto& helper = arrange();
        // Overwriting the private key's label with the single byte 's' removes what createNewKey
        // stored there. The next listing then has to take the name "Signer" from the certificate
        // side.
        helper.writeAttribute(helper.findKeyObject(made->keyId(), pkcs11::PRIVATE_KEY_VALUE), ByteVector{'s'},
                              CKA_LABEL);
        helper.importCertificate(made->keyId(), "Signer", der, CertType{1}, true);
        token->logout();
        // The list still holds the key as "made"; reading the token again is what makes the alias
        // "Signer" findable.
        token->updateKeysInfo();
        return {token->findKeyByAlias("Signer", false), der};
    }

    // Signed attributes over the content "content<i>": content type and its message digest.
    pkcs9::Attributes attributesFor(int index, const std::string& digest)
    {
        const std::string name = "content" + std::to_string(index);
        const std::string text = "message number " + std::to_string(index);
        openssl_cli::writeFile(path(name), ByteVector(text.begin(), text.end()));
        const auto result =
            openssl_cli::run("openssl dgst -engine gost -" + digest + " -binary -out " + path(name + ".hash") + " " +
                             path(name));
        // A fatal ASSERT needs a function returning void, so a failed openssl run is only recorded
        // here and the function goes on to read the hash file.
        EXPECT_EQ(result.status, 0);
        pkcs9::Attributes attributes;
        attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
        attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(openssl_cli::readFile(path(name + ".hash"))));
        return attributes;
    }

    bool opensslVerifies(const Pkcs7& message, int index)
    {
        // The CMS file carries no content, so openssl gets it through -content, and -purpose any
        // keeps the certificate's key usage out of the verdict. Any non-zero exit gives false,
        // even a failure to read a file, so a false result means something only beside a true one
        // for the same message.
        openssl_cli::writeFile(path("cms.der"), message.derEncoding(true));
        const auto result = openssl_cli::run(
            "openssl cms -verify -engine gost -binary -inform DER -purpose any -out /dev/null -in " + path("cms.der") +
            " -CAfile " + path("ca.pem") + " -content " + path("content" + std::to_string(index)));
        return result.status == 0;
    }
};

TEST_P(TokenSigning, ThreeSetsAreSignedInOneSessionAndPassOpenssl)
{
    struct Case {
        const AlgorithmId& algorithm;
        std::string paramSet;
        const char* digest;
    };
    const Case cases[] = {
        {SIGN_256, crypto_pro_param::A, "md_gost12_256"},
        {SIGN_512, tc26_gost_3410::paramSetA_512, "md_gost12_512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        const auto [key, der] = certifiedKey(c.algorithm, c.paramSet);
        const std::vector<pkcs9::Attributes> sets{attributesFor(0, c.digest), attributesFor(1, c.digest),
                                                  attributesFor(2, c.digest)};
        // Taken after certifiedKey, so that logins made while preparing the key don't count. Three
        // sets must then add exactly one.
        const int logins = loginCount();
        const auto messages = token->cmsSign(*key, sets, false);
        EXPECT_EQ(loginCount(), logins + 1);
        // Fatal, because the loop below indexes three messages.
        ASSERT_EQ(messages.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(messages[static_cast<std::size_t>(i)].format(), pkcs7::STANDARD);
            EXPECT_TRUE(opensslVerifies(messages[static_cast<std::size_t>(i)], i)) << i;
        }
        // Each message signs its own set: message 1 does not pass for content 0.
        EXPECT_FALSE(opensslVerifies(messages[1], 0));

        const int before = loginCount();
        const auto byCertificate = token->signByCert(X509(der), sets, false);
        EXPECT_EQ(loginCount(), before + 1);
        ASSERT_EQ(byCertificate.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(opensslVerifies(byCertificate[static_cast<std::size_t>(i)], i)) << i;
        for (const Pkcs7& message : token->signByCert(X509(der), sets, true))
            EXPECT_EQ(message.format(), pkcs7::BANK);
        // The next pass makes another key under the same names, "made" and then "Signer", so this
        // one has to go first.
        token->deleteKey(*key);
    }
}

TEST_P(TokenSigning, SigningNeedsTheKeysPasswordAndTheCertificatesKey)
{
    const auto [key, der] = certifiedKey(SIGN_256, crypto_pro_param::A);
    const std::vector<pkcs9::Attributes> sets{attributesFor(0, "md_gost12_256")};
    // Without the cached password cmsSign must throw before it reaches the token: the login count
    // stays put and no helper is left open.
    token->deleteCachedPassword(key->alias());
    const int logins = loginCount();
    EXPECT_THROW(token->cmsSign(*key, sets, false), PasswordRequired);
    EXPECT_EQ(loginCount(), logins);
    EXPECT_FALSE(token->pkcs11Helper());
    // signByCert asks for no key password, but for the certificate's key on the token.
    EXPECT_EQ(token->signByCert(X509(der), sets, false).size(), 1u);
    // The CA's own certificate is well formed, but its private key is a file, not a token object,
    // so the lookup by certificate finds nothing.
    openssl("x509 -in " + path("ca.pem") + " -outform DER -out " + path("ca.der"));
    EXPECT_THROW(token->signByCert(X509(openssl_cli::readFile(path("ca.der"))), sets, false), KeyNotFound);
    EXPECT_FALSE(token->pkcs11Helper());
}

TEST_P(TokenSigning, Sha384MessageDigestIsHashedWithSha384)
{
    pkcs9::Attributes set;
    // The digest's length decides the hash: 48 bytes are 384 bits, so the set is hashed with
    // SHA-384 although the call passes SHA256.
    set.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(48, 0x33)));
    const auto pairs = token->attributesWithDigest(SHA256, {set}, true);
    ASSERT_EQ(pairs.size(), 1u);
    // The expected value is computed by openssl over the DER encoding of the whole set, not over
    // the 48-byte digest inside it.
    openssl_cli::writeFile(path("set"), set.derEncoding());
    const auto result = openssl_cli::run("openssl dgst -sha384 -binary -out " + path("set.hash") + " " + path("set"));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(pairs[0].second, openssl_cli::readFile(path("set.hash")));
}

} // namespace

// TEST_P cases run only once their suite is instantiated with parameters.
TOKEN_SUITE_FOR_EVERY_FAMILY(TokenSigning);
