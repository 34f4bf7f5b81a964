// CMS enveloped data between Rutoken ECP 2.0 tokens over the library stand-in: one token encrypts for two
// others, each of which opens its copy with its own key.
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "pki/algorithms/Gost3410Params.h"
#include "pki/cms/Pkcs7Enveloped.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"

namespace rutoken_test
{
namespace
{

// A third reader name, needed because the first test has three tokens inserted at once.
const char* const THIRD_READER = "Aktiv Rutoken ECP 02 00";

// Sets up tokens that differ in the last byte of their serial, and gives them keys certified by
// the test CA. The CA has to be made before recipient() is called.
class RuToken2Cms : public RutokenFixture
{
  protected:
    // The card goes into the reader before the token object is built, because the constructor
    // already reads the serial and PIN state.
    std::shared_ptr<RuToken2> tokenIn(const char* reader, std::uint8_t serialByte)
    {
        auto options = ecp2Options();
        options.serial.back() = serialByte;
        insert(reader, options);
        auto token = std::make_shared<RuToken2>(reader);
        token->setCachedPin(PIN);
        return token;
    }

    // A key of the token with a certificate of the test CA on the token.
    ByteVector recipient(RuToken2& token, const std::string& name, int serial)
    {
        // The order is fixed: the key must exist to be found, and be found to be certified, before
        // its certificate can be stored beside it.
        token.createNewKey(name, 0, GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", L"pw");
        const auto key = token.findKeyByAlias(name, false);
        const ByteVector der = certify(token, *key, name, serial);
        token.importUserCertificate(*key, der);
        return der;
    }
};

// Covers a message for several recipients: both can read it independently, and a token without a
// matching key gets nothing.
TEST_F(RuToken2Cms, TwoRecipientsOpenWhatAThirdTokenEncrypted)
{
    makeCa();
    const auto sender = tokenIn(READER, 0x01);
    const auto first = tokenIn(SECOND_READER, 0x02);
    const auto second = tokenIn(THIRD_READER, 0x03);
    const ByteVector b = recipient(*first, "Recipient B", 0x0B);
    const ByteVector c = recipient(*second, "Recipient C", 0x0C);
    const std::vector<ByteVector> items{ByteVector(100, 0x31), ByteVector(7, 0x32)};

    // Two items for two certificates give two messages with two recipient entries in each, not
    // four messages.
    const auto messages = sender->cmsEncrypt({b, c}, items, GOST_28147);
    ASSERT_EQ(messages.size(), 2u);
    for (const ByteVector& message : messages) {
        const Pkcs7Enveloped envelope(message);
        const auto infos = envelope.recipientInfos();
        ASSERT_EQ(infos.size(), 2u);
        // The entries keep the order of the certificates passed in.
        EXPECT_EQ(infos[0].serial(), X509(b).serial());
        EXPECT_EQ(infos[1].serial(), X509(c).serial());
        // Each recipient has a key transport of its own under a UKM of its own.
        EXPECT_NE(infos[0].encryptionInfo().ukm, infos[1].encryptionInfo().ukm);
        // One content key is wrapped for both, yet the wrapped bytes differ because the
        // recipients' key-encryption keys differ.
        EXPECT_NE(infos[0].encryptionInfo().encryptedKey, infos[1].encryptionInfo().encryptedKey);
        EXPECT_EQ(infos[0].encryptionInfo().macKey.size(), 4u);
    }

    // The results are sized to the number of messages beforehand, and each reader starts with
    // empty ones so nothing is carried over from the other.
    for (RuToken2* reader : {first.get(), second.get()}) {
        std::vector<ByteVector> results(2);
        reader->cmsDecrypt(results, messages);
        EXPECT_EQ(results, items);
    }
    // The sender holds neither recipient's key.
    std::vector<ByteVector> results(2);
    // Having no matching key is not an error here: the call returns and leaves both results empty.
    sender->cmsDecrypt(results, messages);
    EXPECT_TRUE(results[0].empty());
    EXPECT_TRUE(results[1].empty());
}

// Shows that damage to the wrapped key is reported, unlike a missing recipient key, which only
// leaves the result empty.
TEST_F(RuToken2Cms, ATamperedKeyTransportIsRefusedByTheToken)
{
    makeCa();
    const auto sender = tokenIn(READER, 0x01);
    const auto first = tokenIn(SECOND_READER, 0x02);
    const ByteVector b = recipient(*first, "Recipient B", 0x0B);
    const auto messages = sender->cmsEncrypt({b}, {ByteVector(20, 0x41)}, GOST_28147);
    Pkcs7Enveloped envelope(messages[0]);
    auto infos = envelope.recipientInfos();
    EncryptionInfo info = infos[0].encryptionInfo();
    // Flips one bit of the MAC and keeps the encrypted key and UKM, so only the MAC check can
    // refuse the message.
    info.macKey[0] ^= 0x01;
    // The serial, issuer and key info are kept, so the token still recognises the entry as its own
    // and gets as far as unwrapping.
    const RecipientInfo changed(infos[0].serial(), infos[0].issuer(), info, infos[0].keyInfo());
    const ByteVector tampered = Pkcs7Enveloped(envelope.encryptedContent(), envelope.algorithmId(), envelope.ukm(),
                                               envelope.algorithmParamsOid(), {changed})
                                    .derEncoding();
    std::vector<ByteVector> results(1);
    try {
        first->cmsDecrypt(results, {tampered});
        FAIL() << "a wrong MAC opened the message";
    } catch (const pkcs11::Exception& error) {
        // The library's own code must reach the caller unchanged.
        EXPECT_EQ(error.code(), static_cast<std::uint32_t>(CKR_WRAPPED_KEY_INVALID));
    }
    EXPECT_TRUE(results[0].empty());
}

} // namespace
} // namespace rutoken_test
