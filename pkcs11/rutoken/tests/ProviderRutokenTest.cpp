// A Rutoken ECP 2.0 through the crypto provider: CMS encryption and decryption on the selected token, and
// a self-signed certificate from an RSA request, whose signature the attached token checks.
#include "pkcs11/rutoken/RuToken2.h"
#include "pkcs11/rutoken/tests/RutokenFixture.h"

#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "testing/didavo_sim/sim_token.h"

namespace rutoken_test
{
namespace
{

class ProviderRutoken : public RutokenFixture
{
  protected:
    // Device checks of signatures hash through the system's own module.
    void SetUp() override
    {
        RutokenFixture::SetUp();
        didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
    }
    void TearDown() override
    {
        RutokenFixture::TearDown();
        didavo_sim::removeModuleFolder();
    }
};

TEST_F(ProviderRutoken, CmsEncryptAndDecryptOnTheSelectedToken)
{
    makeCa();
    auto options = ecp2Options();
    insert(READER, options);
    options.serial.back() = 0x3E;
    insert(SECOND_READER, options);
    ByteVector recipientCertificate;
    {
        RuToken2 recipient(SECOND_READER);
        recipient.setCachedPin(PIN);
        recipient.createNewKey("Recipient", 0, GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", L"pw");
        const auto key = recipient.findKeyByAlias("Recipient", false);
        recipientCertificate = certify(recipient, *key, "Recipient", 0x31);
        recipient.importUserCertificate(*key, recipientCertificate);
    }

    const auto provider = getCryptoProvider();
    const auto stores = provider->keyStoreList(0);
    EXPECT_EQ(stores.size(), 2u);
    provider->selectKeyStore(0, "0169552957", false);
    provider->setPin(PIN);
    const std::vector<ByteVector> items{ByteVector(64, 0x51), ByteVector{'h', 'i'}};
    const auto messages = provider->cmsEncrypt({recipientCertificate}, items, "1.2.643.2.2.21", "rutoken_2");
    ASSERT_EQ(messages.size(), 2u);
    // Decryption tries the attached tokens of the type: the recipient's opens both.
    EXPECT_EQ(provider->cmsDecrypt(messages, "rutoken_2"), items);
    EXPECT_THROW(provider->cmsDecrypt(messages, "rutoken_2100"), DeviceNotFound);
}

TEST_F(ProviderRutoken, SelfSignedCertificateFromAnRsaRequest)
{
    insert(READER, ecp2Options());
    const auto provider = getCryptoProvider();
    provider->keyStoreList(0);
    provider->selectKeyStore(0, "0169552957", false);
    provider->setPin(PIN);
    const ByteVector request = rsaKeyRequest(*provider, "RSA Self");
    const ValidityPeriod validity{Asn1Time(std::string_view("250101000000Z")), Asn1Time(std::string_view("350101000000Z"))};
    const X509 certificate = provider->createSelfSignedCertificate(request, 0x1234, validity);
    openssl_cli::writeFile(path("self.der"), certificate.data());
    // The certificate's signature under its own key, checked by openssl.
    openssl("x509 -inform DER -in " + path("self.der") + " -pubkey -noout -out " + path("self.key"));
    openssl_cli::writeFile(path("tbs"), certificate.tbsCertificate());
    openssl_cli::writeFile(path("sig"), certificate.signature());
    openssl("dgst -sha256 -verify " + path("self.key") + " -signature " + path("sig") + " " + path("tbs"));

    // A request whose signature lost a bit is refused by the token's check.
    ByteVector broken = request;
    broken[broken.size() - 3] ^= 0x01;
    EXPECT_THROW(provider->createSelfSignedCertificate(broken, 0x1235, validity), InvalidPkcs10Sign);
}

} // namespace
} // namespace rutoken_test
