// The provider's confirmation on a simulated MAC token; OpenSSL reads the CMS and checks the signature
// under the token's device key.
#include "crypto/testing/OpensslTool.h"
#include "devices/mactoken/MacToken.h"
#include "pki/cms/CmsErrors.h"
#include "pki/cms/Pkcs7.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/SoftwareStore.h"
#include "provider/testing/StubDevice.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/mac_token_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using cardsim::from_hex;

const std::string reader = "Orvex Sim 00 00";
const std::string tokenId = "67-30-59-85"; // serial bytes 01 02 03 04, read little-endian

// Puts a simulated token in a fake reader and registers it for detection beside two devices that
// must not confirm. The test keeps a pointer to the inserted card, so it can change the card's
// settings and read its device key.
class ConfirmTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        card->serial = from_hex("01 02 03 04");
        // Clears what an earlier test may have left before the reader is added; the card can go in
        // only after that.
        pcsc_fake::reset();
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
        // The entries are factories because building a MacToken already reads the card.
        fakedetection::setReaders({
            {reader, [] { return std::shared_ptr<KeyStore>(std::make_shared<MacToken>(reader)); }},
            // A device of the MAC token's kind and crypto type that has no device key.
            {"other", [] {
                 // The type, crypto type, chip and package equal those of a MacToken, so only the
                 // lack of a device key sets this device apart.
                 return std::shared_ptr<KeyStore>(
                     std::make_shared<StubDevice>("D1", DeviceInfo{"omt", "MAC_TOKEN", 6}, 3));
             }},
            {"soft", [] { return std::shared_ptr<KeyStore>(std::make_shared<SoftwareStore>("S")); }},
        });
    }
    void TearDown() override
    {
        fakedetection::reset();
        pcsc_fake::reset();
    }

    // The single quotes keep a path with spaces together as one shell argument.
    std::string path(const char* name) const { return "'" + dir.file(name).string() + "'"; }
    std::string openssl(const std::string& arguments) const
    {
        // Error output is merged in so that the tests can search it and print it. A failing
        // command makes run throw, which the tampering check relies on.
        return cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl " + arguments + " 2>&1");
    }

    std::shared_ptr<cardsim::MacTokenCard> card = std::make_shared<cardsim::MacTokenCard>();
    CryptoProviderRU provider;
    cryptotest::TempDir dir;
};

// Follows one confirmation from the caller's digest to the finished CMS, then checks it three
// ways: as OpenSSL prints it, as Pkcs7 parses it, and by verifying the signature under the card's
// key.
TEST_F(ConfirmTest, TokenSignsTheCallersAttributes)
{
    provider.selectKeyStore(3, tokenId, false);
    provider.setPin(L"345678");
    // 64 bytes, the size of the 512-bit GOST hash that the CMS must name as its digest algorithm.
    const ByteVector digest = cryptotest::pseudoRandomBytes(64, 7);
    const std::vector<Pkcs9Attribute> attributes{{"1.2.643.100.113.1", 12, "Payment 42"},
                                                 {"1.2.643.100.113.2", 2, "1234567"}};
    const ByteVector cms = provider.confirm(digest, attributes);

    cryptotest::writeFile(dir.file("cms.der"), cms);
    const std::string printed = openssl("cms -cmsout -print -inform DER -in " + path("cms.der"));
    EXPECT_NE(printed.find("serialNumber: 67305985"), std::string::npos) << printed;
    // The second search starts one character after the first hit, so finding nothing means that
    // the heading occurs once.
    EXPECT_EQ(printed.find("signerInfos:", printed.find("signerInfos:") + 1), std::string::npos);
    EXPECT_NE(printed.find("certificates:\n      <ABSENT>"), std::string::npos) << printed;
    // The expected text includes OpenSSL's line break and indentation, which ties each algorithm
    // to its own field. A change in that layout would fail the test even with a correct CMS.
    EXPECT_NE(printed.find("digestAlgorithm: \n          algorithm: GOST R 34.11-2012 with 512 bit hash (1.2.643.7.1.1.2.3)"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("signatureAlgorithm: \n          algorithm: GOST R 34.10-2012 with 512 bit modulus (1.2.643.7.1.1.1.2)"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("Payment 42"), std::string::npos) << printed;
    EXPECT_NE(printed.find("1.2.643.100.113.2"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("signingTime"), std::string::npos) << printed;

    const Pkcs7 parsed(cms, pkcs7::BANK);
    // An assertion, since at(0) below needs a signer to be there.
    ASSERT_EQ(parsed.signerInfos().size(), 1u);
    const SignerInfo signer = parsed.signerInfos().at(0);
    // The stored bytes 01 02 03 04 appear reversed, because a DER integer starts with its highest
    // byte: 0x04030201 is 67305985.
    EXPECT_EQ(signer.serial(), from_hex("04 03 02 01"));
    // The caller's digest goes in as it is and is not hashed again.
    EXPECT_EQ(signer.digest(), digest);
    EXPECT_TRUE(parsed.certificates().empty());

    // The device key signed the DER of the signed attributes: OpenSSL is given their digest.
    cryptotest::writeFile(dir.file("key.der"), card->device_key().public_key_der());
    cryptotest::writeFile(dir.file("attributes.der"), signer.attributes().derEncoding());
    cryptotest::writeFile(dir.file("sig"), signer.signature(pkcs7::BANK));
    openssl("dgst -md_gost12_512 -binary -out " + path("hash") + " " + path("attributes.der"));
    // pkeyutl verifies over a ready digest, so the hash file has to be made first. The command
    // only names files, so it can be run again after they are rewritten.
    const std::string verify = "pkeyutl -verify -engine gost -pubin -keyform DER -inkey " + path("key.der") +
                               " -in " + path("hash") + " -sigfile " + path("sig");
    EXPECT_NE(openssl(verify).find("Signature Verified Successfully"), std::string::npos);
    auto tampered = signer.attributes().derEncoding();
    // One changed bit gives another hash, and the same signature must then fail.
    tampered.back() ^= 1;
    cryptotest::writeFile(dir.file("attributes.der"), tampered);
    openssl("dgst -md_gost12_512 -binary -out " + path("hash") + " " + path("attributes.der"));
    EXPECT_THROW(openssl(verify), std::runtime_error);
}

// Goes from no selection through two unsuitable devices to the real token, checking which error
// stops the confirmation at each stage.
TEST_F(ConfirmTest, OnlyTheMacTokenConfirms)
{
    // With the factory PIN still active the token could sign without setPin, and the last check
    // would not see PinRequired.
    card->default_pin = false;
    EXPECT_THROW(provider.confirm({1}, {}), KeyStoreNotSelected);
    provider.selectKeyStore(3, "D1", false);
    EXPECT_THROW(provider.confirm({1}, {}), KeyStoreNotSelected);
    provider.selectKeyStore(0, "S", false);
    EXPECT_THROW(provider.confirm({1}, {}), KeyStoreNotSelected);
    // Cleared before the token is selected, so the empty transcript below covers the selection as
    // well as the refused confirmation.
    pcsc_fake::clear_transcript();
    // The token's refusal of a caller attribute comes before anything reaches the token.
    provider.selectKeyStore(3, tokenId, false);
    // This OID is the PKCS#9 content type, which belongs to the CMS itself and is not accepted
    // from a caller.
    EXPECT_THROW(provider.confirm({1}, {{"1.2.840.113549.1.9.3", 6, "1.2.3"}}), IncorrectPKCS9Attribute);
    EXPECT_TRUE(pcsc_fake::transcript().empty());
    // Without the PIN the token refuses.
    EXPECT_THROW(provider.confirm({1}, {}), PinRequired);
}

} // namespace
