// CMS encryption and decryption through the crypto provider with ZE_ZIZ O Dadozu tokens found by
// device detection in readers of the test PC/SC library: the provider encrypts on the device it
// selects for two GOST recipients on two other tokens, and each recipient's token opens the messages
// when it is the only one attached.
#include "pkcs11/zuvovi/VUDerKZuvovi.h"

#include "pki/algorithms/Gost3410Params.h"
#include "pki/testing/OpenSsl.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

namespace
{

const std::string GOST_28147_OID = "1.2.643.2.2.21";
const std::string KUZNYECHIK_OID = "1.2.643.7.1.1.5.2";
const char* const FACTORY_PIN = "70917095";
const std::map<char, std::string> READERS{{'A', "Sim Reader 00"}, {'B', "Sim Reader 01"}, {'C', "Sim Reader 02"}};

class ZuvoviProvider : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        // Tokens that still have the factory PIN: the stores log in without a PIN being asked for.
        const auto pin = didavo_sim::referenceOf(FACTORY_PIN);
        for (const auto& [mark, reader] : READERS) {
            pcsc_fake::add_reader(reader);
            std::shared_ptr<cardsim::VuderCard> card(
                cardsim::VuderCard::personalised(pin, didavo_sim::referenceOf(didavo_sim::SO_PIN)).release());
            card->serial = {'Z', 'Z', '0', '0', '0', '0'};
            card->serial.insert(card->serial.end(), 6, static_cast<std::uint8_t>(mark));
            cards[mark] = card;
            pcsc_fake::insert_card(reader, card);
        }
        didavo_sim::placeOwnModule(DIDAVO_SIM_PATH);
        scratch = std::filesystem::temp_directory_path() / ("orvex-zuvovi-provider-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        run("genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out " + path("ca.key"));
        run("req -engine gost -x509 -new -key " + path("ca.key") + " -subj /CN=Provider-CA -days 2 -out " +
            path("ca.pem"));
    }
    void TearDown() override
    {
        for (const auto& [mark, reader] : READERS)
            pcsc_fake::remove_card(reader);
        cards.clear();
        std::filesystem::remove_all(scratch);
        didavo_sim::removeModuleFolder();
    }

    std::string path(const std::string& name) const { return (scratch / name).string(); }
    void run(const std::string& command) { ASSERT_EQ(openssl_cli::run("openssl " + command).status, 0) << command; }

    // A key on the token in that reader with the test CA's certificate beside it (DER).
    ByteVector recipientOn(char mark, const AlgorithmId& algorithm, const std::string& paramSet, int serial)
    {
        VUDerKZuvovi store(READERS.at(mark));
        store.createNewKey("recipient", 0, algorithm, paramSet, "zuvovi", L"pw");
        const auto key = store.findKeyByAlias("recipient", true);
        SubjectDN subject;
        subject.commonName = std::string("Recipient ") + mark;
        Extensions extensions;
        openssl_cli::writeFile(path("req.der"),
                               store.createPkcs10(*key, subject, extensions, true, key->digestAlgorithm()));
        run("x509 -engine gost -req -inform DER -in " + path("req.der") + " -CA " + path("ca.pem") + " -CAkey " +
            path("ca.key") + " -set_serial " + std::to_string(serial) + " -days 2 -outform DER -out " +
            path("cert.der"));
        const ByteVector certificate = openssl_cli::readFile(path("cert.der"));
        store.importUserCertificate(*key, certificate);
        return certificate;
    }

    // Only the tokens named stay in their readers.
    void attachOnly(const std::string& marks)
    {
        for (const auto& [mark, reader] : READERS) {
            pcsc_fake::remove_card(reader);
            if (marks.find(mark) != std::string::npos)
                pcsc_fake::insert_card(reader, cards.at(mark));
        }
    }

    std::map<char, std::shared_ptr<cardsim::VuderCard>> cards;
    std::filesystem::path scratch;
};

TEST_F(ZuvoviProvider, EncryptsOnTheSelectedDeviceAndEachRecipientsTokenOpens)
{
    const ByteVector b = recipientOn('B', GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, crypto_pro_param::A, 11);
    const ByteVector c = recipientOn('C', GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN,
                                     tc26_gost_3410::paramSetA_512, 12);
    const std::vector<ByteVector> items{ByteVector(600, 0x21), {'x'}};
    std::vector<ByteVector> messages;
    {
        attachOnly("A");
        CryptoProviderRU provider;
        messages = provider.cmsEncrypt({b, c}, items, KUZNYECHIK_OID, "zuvovi");
        // The device that encrypted became the current key store.
        EXPECT_EQ(provider.getKeyStoreId(), "AAAAAA");
        ASSERT_EQ(messages.size(), 2u);
        // A holds neither recipient's key.
        EXPECT_THROW(provider.cmsDecrypt(messages, "zuvovi"), DeviceNotFound);
    }
    for (const char* holder : {"B", "C"}) {
        SCOPED_TRACE(holder);
        attachOnly(holder);
        CryptoProviderRU provider;
        EXPECT_EQ(provider.cmsDecrypt(messages, "zuvovi"), items);
    }
    // With every token attached, the device that opens the messages is found among them.
    attachOnly("ABC");
    CryptoProviderRU provider;
    provider.selectKeyStore(0, "AAAAAA", false);
    EXPECT_EQ(provider.cmsDecrypt(messages, "zuvovi"), items);
}

TEST_F(ZuvoviProvider, NoDeviceAttachedIsDeviceNotFound)
{
    const ByteVector b = recipientOn('B', GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN, crypto_pro_param::A, 21);
    attachOnly("");
    CryptoProviderRU provider;
    EXPECT_THROW(provider.cmsEncrypt({b}, {{'a'}}, GOST_28147_OID, "zuvovi"), DeviceNotFound);
    EXPECT_THROW(provider.cmsDecrypt({{0x30, 0x00}}, "zuvovi"), DeviceNotFound);
}

} // namespace
