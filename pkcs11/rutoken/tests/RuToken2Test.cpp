// Rutoken ECP 2.0 keys over the library stand-in: GOST R 34.10-2012 and RSA signatures checked by
// openssl, the RSA size rules, RSA verification on the token and the device's parameter codes.
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/CpTexts.h"
#include "provider/errors/ProviderErrors.h"

#include <stdexcept>

namespace rutoken_test
{
namespace
{

// Swaps the two halves: a 64-byte input gives bytes 32 to 63, then 0 to 31. Applying it twice
// restores the input when the length is even. It serves for signatures and for points, since both
// are pairs of equally long numbers.
ByteVector exchanged(const ByteVector& signature)
{
    ByteVector out(signature.begin() + static_cast<long>(signature.size() / 2), signature.end());
    out.insert(out.end(), signature.begin(), signature.begin() + static_cast<long>(signature.size() / 2));
    return out;
}

// SubjectPublicKeyInfo of a GOST R 34.10-2012 point as the token gives it.
ByteVector gostSpki(const ByteVector& point, const std::string& paramSet)
{
    // A point is two coordinates, so 128 bytes mean 64 each and a 512-bit key; any other size is
    // treated as 256-bit.
    const bool wide = point.size() == 128;
    const AlgorithmId algorithm = wide ? GOST_R_3410_2012_512 : GOST_R_3410_2012_256;
    der::ItemList parameters{der::encode(ObjectIdentifier(paramSet))};
    // Only the 256-bit form names its digest next to the curve parameters here.
    if (!wide)
        parameters.push_back(der::encode(ObjectIdentifier("1.2.643.7.1.1.2.2")));
    // The point is encoded by itself first and then placed in the bit string, where 0 is the
    // number of unused bits.
    return der::encode(der::ItemList{der::encode(der::ItemList{der::encode(algorithm.oid()), der::encode(parameters)}),
                                     der::encode(der::encode(point), 0)});
}

ByteVector rsaSpki(const RsaPublicKey& key)
{
    // The modulus and exponent go in as integers, modulus first, the order openssl expects in an
    // RSA public key.
    const ByteVector publicKey =
        der::encode(der::ItemList{der::encodeBinaryInt(key.modulus), der::encodeBinaryInt(key.exponentData())});
    // The empty encoding fills the parameters field, which RSA keys carry as a NULL.
    return der::encode(der::ItemList{der::encode(der::ItemList{der::encode(RSA_ENCRYPTION.oid()), der::encode()}),
                                     der::encode(publicKey, 0)});
}

// Holds one inserted card and one token object with a cached PIN. Tests reach the card directly
// when they need to see what was really stored.
class RuToken2Test : public RutokenFixture
{
  protected:
    void SetUp() override
    {
        RutokenFixture::SetUp();
        // The card must be in the reader before RuToken2 is built, since the constructor reads it.
        card = insert(READER, ecp2Options());
        token = std::make_shared<RuToken2>(READER);
        token->setCachedPin(PIN);
    }
    void TearDown() override
    {
        // The token is released before the base class takes its environment down, so it does not
        // outlive what it talks to.
        token.reset();
        RutokenFixture::TearDown();
    }

    // Creates the key and looks it up by alias again, so the tests work with the record the token
    // lists. Callers check the result before using it.
    std::shared_ptr<KeyRecord> rsaKey(const std::string& alias, std::uint16_t bits)
    {
        token->createNewRsaKey(alias, 0, L"pw", bits);
        return token->findKeyByAlias(alias, false);
    }

    std::shared_ptr<cardsim::RutokenEcpCard> card;
    std::shared_ptr<RuToken2> token;
};

// Signs on the token and lets openssl judge the result, so a byte-order mistake shared by the
// signing and checking code here cannot hide.
TEST_F(RuToken2Test, GostSignaturesPassOpenssl)
{
    // The digest name has two uses, as openssl's option and as the key's alias, while the code is
    // what the token record must report for the parameter set.
    struct Case {
        const AlgorithmId& algorithm;
        std::string paramSet;
        const char* digest;
        std::uint8_t code;
    };
    const Case cases[] = {
        {GOST_R_3410_2012_256, crypto_pro_param::A, "md_gost12_256", 0x20},
        {GOST_R_3410_2012_512, tc26_gost_3410::paramSetB_512, "md_gost12_512", 0x60},
    };
    openssl_cli::writeFile(path("data"), ByteVector(300, 0x5A));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        token->createNewKey(c.digest, 0, c.algorithm, c.paramSet, "rutoken_2", L"pw");
        const auto key = token->findKeyByAlias(c.digest, false);
        ASSERT_TRUE(key);
        EXPECT_EQ(dynamic_cast<const TokenKeyRecord&>(*key).paramsCode(), c.code);
        openssl("dgst -engine gost -" + std::string(c.digest) + " -binary -out " + path("hash") + " " + path("data"));
        const ByteVector hash = openssl_cli::readFile(path("hash"));
        ByteVector signature;
        ByteVector point;
        {
            // The raw signing and public-key calls run inside this session; the braces end it
            // before openssl is started.
            TokenSession session(token.get());
            // The store's raw signing hands the hash over byte-reversed.
            signature = token->signHash(*key, ByteVector(hash.rbegin(), hash.rend()), c.algorithm);
            // With big-endian coordinates X and Y, reversing the whole point gives Y then X, both
            // little-endian. Swapping the halves afterwards restores X before Y, as the key info
            // needs.
            point = token->getPublicKeyImpl(*key);
        }
        // The store gives each coordinate big-endian; the key info holds them little-endian.
        openssl_cli::writeFile(path("pub.der"), gostSpki(exchanged(ByteVector(point.rbegin(), point.rend())), c.paramSet));
        openssl("pkey -engine gost -pubin -inform DER -in " + path("pub.der") + " -out " + path("pub.pem"));
        // The token and openssl put the two signature halves in opposite order, so they are
        // swapped before the check.
        openssl_cli::writeFile(path("sig"), exchanged(signature));
        openssl("pkeyutl -engine gost -verify -pubin -inkey " + path("pub.pem") + " -in " + path("hash") + " -sigfile " +
                path("sig"));
        // One changed bit must make openssl fail, which shows that the success above was a real
        // check. The command is run directly here because a non-zero status is the expected
        // result.
        signature[5] ^= 0x01;
        openssl_cli::writeFile(path("sig"), exchanged(signature));
        EXPECT_NE(openssl_cli::run("openssl pkeyutl -engine gost -verify -pubin -inkey " + path("pub.pem") + " -in " +
                                   path("hash") + " -sigfile " + path("sig"))
                      .status,
                  0);
    }
}

// Checks the library's verification with a good signature, then with changed data and a changed
// signature. A mismatch must come back as false and not as an exception.
TEST_F(RuToken2Test, GostSignaturesAreCheckedThroughTheLibrary)
{
    token->createNewKey("k", 0, GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", L"pw");
    const auto key = token->findKeyByAlias("k", false);
    ASSERT_TRUE(key);
    const ByteVector data(77, 0x19);
    const ByteVector hash = token->digest(data, GOST_R_3411_2012_256, ENDIAN_0, {});
    ByteVector signature;
    ByteVector point;
    {
        TokenSession session(token.get());
        // signHash takes the hash reversed, while verifySign below is given the data and hashes it
        // itself.
        signature = token->signHash(*key, ByteVector(hash.rbegin(), hash.rend()), GOST_R_3410_2012_256);
        point = token->getPublicKeyImpl(*key);
    }
    // The check needs no PIN: the library verifies in a session without login.
    token->deleteCachedPin();
    EXPECT_TRUE(token->verifySign(data, signature, point, GOST_R_3410_2012_256, crypto_pro_param::A, false));
    ByteVector other = data;
    other[0] ^= 0x01;
    EXPECT_FALSE(token->verifySign(other, signature, point, GOST_R_3410_2012_256, crypto_pro_param::A, false));
    // Byte 40 lies in the second half of the 64-byte signature; the data is the original again, so
    // only the signature is wrong.
    signature[40] ^= 0x80;
    EXPECT_FALSE(token->verifySign(data, signature, point, GOST_R_3410_2012_256, crypto_pro_param::A, false));
}

// Refused sizes must leave the card untouched; the accepted ones must give keys of just that size.
TEST_F(RuToken2Test, RsaSizesAreCheckedBeforeTheToken)
{
    // The list has a size between accepted ones, one too small, two too large and zero.
    for (const std::uint16_t bits : {1000, 256, 2304, 4096, 0}) {
        SCOPED_TRACE(bits);
        try {
            token->generateRsaKeyPair("r", 0, L"pw", bits);
            FAIL() << "size accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Некорректные параметны модуля для RSA");
        }
        // Also through the store operation, which opens no session for it.
        token->deleteCachedPin();
        // Without a PIN the store operation asks for it before it looks at the size; with the PIN
        // back, the same size is refused as an invalid argument.
        EXPECT_THROW(token->createNewRsaKey("r", 0, L"pw", bits), PinRequired);
        token->setCachedPin(PIN);
        EXPECT_THROW(token->createNewRsaKey("r", 0, L"pw", bits), std::invalid_argument);
    }
    // Counted before the first valid key is made, so anything left behind by the refused attempts
    // would show.
    EXPECT_EQ(card->store().key_count(), 0u);
    EXPECT_EQ(card->store().object_count(), 0u);
    for (const std::uint16_t bits : {512, 768, 1024}) {
        const auto key = rsaKey("rsa" + std::to_string(bits), bits);
        ASSERT_TRUE(key);
        EXPECT_EQ(dynamic_cast<const TokenKeyRecord&>(*key).paramsCode(), 0x10);
        EXPECT_EQ(key->signAlgorithm(), RSA_ENCRYPTION);
        // 512 bits must be exactly 64 bytes, so the modulus comes without a leading zero byte.
        EXPECT_EQ(token->getRsaPublicKey(*key).modulus.size() * 8, bits);
    }
}

// Has openssl and the token check the same signatures, then goes through the ways a check can
// fail.
TEST_F(RuToken2Test, RsaSignaturesPassOpensslAndTheTokensOwnCheck)
{
    const auto key = rsaKey("rsa", 2048);
    ASSERT_TRUE(key);
    const ByteVector data(500, 0x42);
    // Data and digests pair up by position: the long item is signed under SHA-256 and the single
    // byte under SHA-1.
    const auto signatures = token->rsaSign(*key, {data, ByteVector{'x'}}, {SHA256, SHA1});
    ASSERT_EQ(signatures.size(), 2u);
    const RsaPublicKey publicKey = token->getRsaPublicKey(*key);
    openssl_cli::writeFile(path("rsa.der"), rsaSpki(publicKey));
    openssl("pkey -pubin -inform DER -in " + path("rsa.der") + " -out " + path("rsa.pem"));
    openssl_cli::writeFile(path("data"), data);
    openssl_cli::writeFile(path("sig"), signatures[0]);
    // Here openssl hashes the data itself; the pkeyutl call below gets a finished hash and must be
    // told which digest the signature names.
    openssl("dgst -sha256 -verify " + path("rsa.pem") + " -signature " + path("sig") + " " + path("data"));
    openssl("dgst -sha256 -binary -out " + path("hash") + " " + path("data"));
    openssl("pkeyutl -verify -pubin -inkey " + path("rsa.pem") + " -pkeyopt digest:sha256 -in " + path("hash") +
            " -sigfile " + path("sig"));

    EXPECT_TRUE(token->verifyRsaSign(data, signatures[0], publicKey, SHA256));
    EXPECT_TRUE(token->verifyRsaSign(ByteVector{'x'}, signatures[1], publicKey, SHA1));
    // Other data or another digest is an ordinary mismatch and gives false. An empty key, empty
    // data or an empty signature cannot be checked at all and throws.
    EXPECT_FALSE(token->verifyRsaSign(ByteVector(500, 0x43), signatures[0], publicKey, SHA256));
    EXPECT_FALSE(token->verifyRsaSign(data, signatures[0], publicKey, SHA512));
    EXPECT_THROW(token->verifyRsaSign(data, signatures[0], RsaPublicKey{}, SHA256), PublicKeyEmpty);
    try {
        token->verifyRsaSign({}, signatures[0], publicKey, SHA256);
        FAIL() << "empty data checked";
    } catch (const std::runtime_error& error) {
        // Compares with the localized text, so the test holds whatever language the messages are
        // in.
        EXPECT_EQ(std::string(error.what()), cp::localization().message("CP-008060"));
    }
    EXPECT_THROW(token->verifyRsaSign(data, {}, publicKey, SHA256), std::runtime_error);
}

// Separates three conditions: a digest for every item, the token's PIN and the key's own password.
TEST_F(RuToken2Test, RsaSigningNeedsTheKeysPasswordAndADigestPerItem)
{
    const auto key = rsaKey("rsa", 512);
    ASSERT_TRUE(key);
    token->deleteCachedPin();
    // The missing digest shows before a session is opened (which would ask for the PIN).
    EXPECT_THROW(token->rsaSign(*key, {ByteVector{1}, ByteVector{2}}, {SHA256}), std::out_of_range);
    // With the PIN back, the removed key password is the only thing missing, so the exception must
    // name that and not the PIN.
    token->setCachedPin(PIN);
    token->deleteCachedPassword("rsa");
    EXPECT_THROW(token->rsaSign(*key, {ByteVector{1}}, {SHA256}), PasswordRequired);
    EXPECT_THROW(token->getRsaPublicKey(*key), PasswordRequired);
}

// Takes an RSA key through certificate import and CMS signing, then has openssl check the message.
TEST_F(RuToken2Test, RsaCmsSignaturePassesOpenssl)
{
    makeCa();
    const auto key = rsaKey("rsa", 1024);
    ASSERT_TRUE(key);
    const ByteVector der = certify(*token, *key, "RSA Signer", 0x77);
    token->importUserCertificate(*key, der);
    // Refreshes the key list after the import; the record fetched next is the one used for
    // signing.
    token->updateKeysInfo();
    const auto listed = token->findKeyByAlias("rsa", false);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->digestAlgorithm(), SHA1);
    // As the provider does once it has found the key's certificate.
    listed->setX509(X509(der));
    const auto messages = token->cmsSign(*listed, {attributesFor(0, "sha1")}, false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(opensslVerifies(messages[0], 0));
    // The message was made for item 0 only, so checking it against item 1 must fail.
    attributesFor(1, "sha1");
    EXPECT_FALSE(opensslVerifies(messages[0], 1));
}

// The GOST CA's own signature algorithm says nothing of how the RSA key's messages are hashed.
TEST_F(RuToken2Test, AnRsaKeyCertifiedByAGostCaSignsByCertificateUnderSha)
{
    makeCa();
    const auto key = rsaKey("rsa", 1024);
    ASSERT_TRUE(key);
    const X509 certificate(certify(*token, *key, "RSA Signer", 0x78));
    // Confirms the premise of the test: the certificate is signed with GOST although the key
    // inside it is RSA.
    ASSERT_TRUE(certificate.algorithm().isGost());
    // The two items ask for different digests in one call, so a digest chosen once for the whole
    // batch would fail below.
    const auto messages =
        token->signByCert(certificate, {attributesFor(0, "sha256"), attributesFor(1, "sha512")}, false);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(opensslVerifies(messages[0], 0));
    EXPECT_TRUE(opensslVerifies(messages[1], 1));
    // Crossing the items shows that a message is bound to its own content.
    EXPECT_FALSE(opensslVerifies(messages[0], 1));
    // The signer info must name the digest the item asked for, since a verifier picks its hash
    // from there.
    EXPECT_EQ(messages[0].signerInfos().at(0).digestAlgorithmId(), SHA256);
    EXPECT_EQ(messages[1].signerInfos().at(0).digestAlgorithmId(), SHA512);
}

// Pins the mechanism and parameter numbers that the device and the library understand.
TEST_F(RuToken2Test, SigningMechanismsAndParameterCodes)
{
    EXPECT_EQ(token->signAlgorithm(GOST_R_3410_2012_256), CKM_GOSTR3410);
    EXPECT_EQ(token->signAlgorithm(GOST_R_3410_2012_512), 0xD4321006u);
    EXPECT_EQ(token->signAlgorithm(RSA_ENCRYPTION), CKM_RSA_PKCS);
    // Key algorithms are expected, so a combined signature algorithm or a bare digest is refused,
    // and so is the older GOST key type.
    for (const AlgorithmId& refused : {GOST_R_3410_2001, SHA256_WITH_RSA_ENCRYPTION, SHA256}) {
        try {
            token->signAlgorithm(refused);
            FAIL() << refused.name();
        } catch (const UnsupportedAlgorithm& error) {
            // The message has to contain the algorithm's name, so that the user can tell what was
            // refused.
            EXPECT_NE(std::string(error.what()).find(refused.name()), std::string::npos) << error.what();
        }
    }
    const ParamCodeMap codes = token->getGost3410AlgParams();
    // The whole map is compared, so an added code fails as surely as a changed one. Code 0x10
    // stands for RSA and carries the RSA algorithm's identifier instead of a parameter set.
    EXPECT_EQ(codes, (ParamCodeMap{{0x10, "1.2.840.113549.1.1.1"},
                                   {0x20, "1.2.643.2.2.35.1"},
                                   {0x30, "1.2.643.2.2.35.2"},
                                   {0x40, "1.2.643.2.2.35.3"},
                                   {0x50, "1.2.643.7.1.2.1.2.1"},
                                   {0x60, "1.2.643.7.1.2.1.2.2"}}));
    ByteVector iv(8, 0);
    // Handle 0 is no valid object in PKCS#11, yet the complaint must be about the cipher, for both
    // directions.
    EXPECT_THROW(token->encrypt(0, ByteVector(8, 1), iv, AlgorithmId("GOST R 34.12-2015 K", "1.2.643.7.1.1.5.2")),
                 UnsupportedAlgorithm);
    EXPECT_THROW(token->decrypt(0, ByteVector(8, 1), iv, AlgorithmId("GOST R 34.12-2015 K", "1.2.643.7.1.1.5.2")),
                 UnsupportedAlgorithm);
}

} // namespace
} // namespace rutoken_test
