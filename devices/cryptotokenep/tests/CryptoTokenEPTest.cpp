/*
 * Runs CryptoTokenEP against a simulated applet card and a PKCS#11 library that the fixture puts
 * in place before each test and removes afterwards. A test plugs a card, builds the token on the
 * fixture's reader and then looks at results, at the card's objects or at the commands recorded on
 * the way. Signatures are verified by openssl or by the token's own verifySign. The last tests go
 * through getHardwareDevice to see which driver class detection chooses.
 */
#include "devices/cryptotokenep/CryptoTokenEP.h"

#include "devices/hardware/DeviceDetection.h"
#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "pkcs11/jacarta/CryptoTokenEP2.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/asn1/Der.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/x509/X509.h"
#include "pki/x509/X509Errors.h"
#include "platform/jacarta/tests/StandInPlacement.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/jacarta_card.h"

#include <filesystem>

namespace
{

using cardsim::from_hex;
using cardsim::JaCartaCard;

const std::string A = crypto_pro_param::A;
const std::string alias = "Ключ банка";
// Used both to read the attribute from the simulated card and to recognise writes of it among the
// sent commands.
const JaCartaCard::AttributeId CKA_ID_ATTRIBUTE{0x02, 0x01, 0x00, 0x00};

class CryptoTokenEPTest : public AppletTest<JaCartaCard>
{
  protected:
    CryptoTokenEPTest() { reader = "JaCarta Slot 00 00"; }
    void SetUp() override
    {
        AppletTest::SetUp();
        // Clears all the paths first, since a library left from an earlier run could otherwise be
        // the one that loads.
        jacarta_test::removeJaCartaLibraries(jaCartaModulePaths());
        jacarta_test::placeStandIn();
    }
    void TearDown() override
    {
        // Leaves no library behind for tests that count on there being none.
        jacarta_test::removeJaCartaLibraries(jaCartaModulePaths());
        AppletTest::TearDown();
    }

    // The PIN is 1234, so a test has to cache that value before it does anything that logs in.
    std::shared_ptr<JaCartaCard> plugWithPin()
    {
        JaCartaCard::Options options;
        options.pin = {'1', '2', '3', '4'};
        return plug(std::make_shared<JaCartaCard>(options));
    }
    // Needs the right PIN cached beforehand when the card has one. at() throws if the new key is
    // missing from the key list, so a failed creation does not go unnoticed.
    std::shared_ptr<KeyRecord> generate(CryptoTokenEP& token, const std::string& name = alias)
    {
        token.createNewKey(name, 7, GOST_R_3410_2001, A, "cryptokenep", L"пароль");
        return token.getKeys().at(name);
    }
    // writeAttribute commands that set CKA_ID.
    static std::size_t idWrites()
    {
        std::size_t count = 0;
        for (const auto& command : sent()) {
            // The first three bytes identify the command and the attribute id occupies bytes 7 to
            // 10. The length test comes first because shorter commands have no byte 10 to compare.
            if (command.size() >= 11 && command[0] == 0x80 && command[1] == 0x13 && command[2] == 0x30 &&
                std::equal(CKA_ID_ATTRIBUTE.begin(), CKA_ID_ATTRIBUTE.end(), command.begin() + 7))
                ++count;
        }
        return count;
    }
};

// The constructor looks for the card's serial in the module, so building the token already shows
// that the card and the library agree.
TEST_F(CryptoTokenEPTest, AppletCardShownByTheModule)
{
    plug();
    CryptoTokenEP token(reader);
    EXPECT_EQ(token.id(), "0A1B2C3D4E5F6071");
    EXPECT_EQ(token.cryptoType(), "cryptokenep");
    EXPECT_EQ(token.chipType(), "JACARTA_GOST");
    EXPECT_EQ(token.package(), 302);
    expectNothingHeld();
}

TEST_F(CryptoTokenEPTest, FallbackPathsLieUnderTheFrameworksRoot)
{
    const std::string root = jaCartaFrameworksRoot();
    EXPECT_EQ(jaCartaModulePaths(),
              (std::vector<std::string>{root + "/jcPKCS11-2.framework/Versions/Current/jcPKCS11-2",
                                        root + "/jcPKCS11-2.framework/jcPKCS11-2",
                                        root + "/jcPKCS11.framework/jcPKCS11"}));
    // An absolute root keeps the search independent of the working folder.
    EXPECT_EQ(root.front(), '/');
}

TEST_F(CryptoTokenEPTest, ThirdPathAloneLoads)
{
    plug();
    // SetUp has already placed a library, so it is removed before one is copied to the last path
    // alone. The first two attempts must then fail and be passed over.
    jacarta_test::removeJaCartaLibraries(jaCartaModulePaths());
    copyModule(JCPKCS11_SIM_PATH, jaCartaModulePaths().back());
    EXPECT_EQ(CryptoTokenEP(reader).id(), "0A1B2C3D4E5F6071");
}

TEST_F(CryptoTokenEPTest, NoLibraryNamesTheLastPath)
{
    plug();
    jacarta_test::removeJaCartaLibraries(jaCartaModulePaths());
    try {
        CryptoTokenEP token(reader);
        FAIL() << "built without a library";
    } catch (const Pkcs11LoadError& error) {
        // Earlier load errors are swallowed while paths remain, so the message that comes out has
        // to name the last one.
        EXPECT_NE(std::string(error.what()).find(jaCartaModulePaths().back()), std::string::npos) << error.what();
    }
}

TEST_F(CryptoTokenEPTest, WrongPinGivesTheAppletsTriesLeft)
{
    auto applet = plugWithPin();
    CryptoTokenEP token(reader);
    // Two failures are set in advance, so that the count reported below cannot be that of a fresh
    // card.
    applet->pin_tries_failed = 2;
    token.setCachedPin(L"9999");
    try {
        token.updateKeysInfo();
        token.certificateList(CertType(1));
        FAIL() << "logged in with a wrong PIN";
    } catch (const InvalidPassword& error) {
        // The wrong PIN is the third failure, and seven tries left means a limit of ten. The error
        // code that login tests for says only that the PIN was wrong, so the number has to come
        // from the applet.
        EXPECT_EQ(error.tries(), 7);
    }
    EXPECT_EQ(applet->pin_tries_failed, 3);
    expectNothingHeld();
}

TEST_F(CryptoTokenEPTest, KeysGeneratedThroughTheModuleAtThePredictedIds)
{
    auto applet = plugWithPin();
    CryptoTokenEP token(reader);
    token.setCachedPin(L"1234");
    const auto first = generate(token);
    const auto second = generate(token, "второй");
    EXPECT_EQ(first->id(), 1);
    // Each key takes two consecutive objects: the first has 1 and 2, so the second starts at 3.
    EXPECT_EQ(second->id(), 3);
    for (const std::uint8_t object : {1, 2})
        EXPECT_EQ(applet->objects.at(object).attributes[CKA_ID_ATTRIBUTE], from_hex("00 01"));
    for (const std::uint8_t object : {3, 4})
        EXPECT_EQ(applet->objects.at(object).attributes[CKA_ID_ATTRIBUTE], from_hex("00 03"));
    // Through the module, never the applet's own generator.
    EXPECT_FALSE(wasSent("80 11 20 00"));
    EXPECT_TRUE(wasSent("80 11 30 00 03 00 01 01"));
    expectNothingHeld();
}

TEST_F(CryptoTokenEPTest, SignsThroughTheModuleForOpenssl)
{
    plugWithPin();
    CryptoTokenEP token(reader);
    token.setCachedPin(L"1234");
    const auto key = generate(token);
    // generate made the key with this password, so it is cached before the key is used.
    token.setCachedPassword(alias, L"пароль");
    const std::string pem = publicKeyPem(token, *key);
    const ByteVector data{'p', 'a', 'y', ' ', '1', '0', '0'};
    // Drops the commands of key creation and of reading the public key, so that the one looked for
    // below can only come from signing.
    pcsc_fake::clear_transcript();
    const ByteVector signature = token.rawSign(*key, {data}, false, {}).at(0);
    EXPECT_TRUE(wasSent("80 14 10 00"));
    EXPECT_TRUE(opensslVerifies(pem, data, signature));
    // The same signature must fail for a shortened message, which shows that the verification does
    // not accept everything.
    EXPECT_FALSE(opensslVerifies(pem, ByteVector{'p', 'a', 'y'}, signature));
    // Signs the same data with the flag set. This form is checked by the token's verifySign, whose
    // last argument is set to match.
    const ByteVector raw = token.rawSign(*key, {data}, true, {}).at(0);
    EXPECT_TRUE(token.verifySign(data, raw, token.getPublicKey(*key), GOST_R_3410_2001, A, true));
    expectNothingHeld();
}

// A certificate for the token's key from a CA that openssl makes.
ByteVector certificateFor(const std::string& publicKeyPem, const cryptotest::TempDir& dir)
{
    cryptotest::writeFile(dir.file("holder.pem"), ByteVector(publicKeyPem.begin(), publicKeyPem.end()));
    const std::string openssl = "OPENSSL_CONF='" + cryptotest::engineConfig() + "' openssl ";
    const auto file = [&](const char* name) { return "'" + dir.file(name).string() + "'"; };
    cryptotest::run(openssl + "genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + file("ca.key"));
    cryptotest::run(openssl + "req -engine gost -x509 -new -key " + file("ca.key") + " -subj /CN=CA -days 1 -out " +
                    file("ca.pem"));
    // With -new no certificate request is needed, and -force_pubkey puts in the token's public
    // key. The holder's private key, which stays on the token, therefore never has to sign
    // anything for openssl.
    cryptotest::run(openssl + "x509 -engine gost -new -subj /CN=holder -days 1 -force_pubkey " + file("holder.pem") +
                    " -CA " + file("ca.pem") + " -CAkey " + file("ca.key") + " -outform DER -out " + file("holder.der"));
    return cryptotest::readFile(dir.file("holder.der"));
}

TEST_F(CryptoTokenEPTest, SignByCertificateFormatsByEndian)
{
    plugWithPin();
    CryptoTokenEP token(reader);
    token.setCachedPin(L"1234");
    const auto key = generate(token);
    const std::string pem = publicKeyPem(token, *key);
    cryptotest::TempDir dir;
    const X509 certificate(certificateFor(pem, dir));
    pkcs9::Attributes set;
    set.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    // An arbitrary digest will do, because the signature covers the encoded attributes and nothing
    // here compares the digest with any content.
    set.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x11)));

    const auto standard = token.signByCert(certificate, {set}, false);
    // Asserted, not just expected, because the next lines read the first message.
    ASSERT_EQ(standard.size(), 1u);
    EXPECT_EQ(standard[0].format(), pkcs7::STANDARD);
    // The signed data is the DER encoding of the attribute set, so that is what openssl is given.
    EXPECT_TRUE(opensslVerifies(pem, set.derEncoding(), standard[0].signerInfos().at(0).signature(pkcs7::STANDARD)));

    // The bank form hashes with the test parameter set, which openssl lacks: the token checks it.
    const auto bank = token.signByCert(certificate, {set}, true);
    ASSERT_EQ(bank.size(), 1u);
    EXPECT_EQ(bank[0].format(), pkcs7::BANK);
    EXPECT_TRUE(token.verifySign(set.derEncoding(), bank[0].signerInfos().at(0).signature(pkcs7::BANK),
                                 token.getPublicKey(*key), GOST_R_3410_2001, A, true));
    expectNothingHeld();
}

TEST_F(CryptoTokenEPTest, KeysMadeOverApduGetTheirIdOnce)
{
    plug();
    {
        // The inner scope destroys the plain driver before the second one is built on the same
        // reader.
        JaCarta applet(reader);
        applet.createNewKey(alias, 7, GOST_R_3410_2001, A, "jacarta", L"");
    }
    CryptoTokenEP token(reader);
    pcsc_fake::clear_transcript();
    token.updateKeysInfo();
    // One key has two objects, and each gets its id in a write of its own.
    EXPECT_EQ(idWrites(), 2u);
    EXPECT_EQ(card->objects.at(1).attributes[CKA_ID_ATTRIBUTE], from_hex("00 01"));
    EXPECT_EQ(card->objects.at(2).attributes[CKA_ID_ATTRIBUTE], from_hex("00 01"));
    pcsc_fake::clear_transcript();
    token.updateKeysInfo();
    // Both ids are present now, so the second refresh may read them but must not write.
    EXPECT_EQ(idWrites(), 0u);
}

TEST_F(CryptoTokenEPTest, DeleteKeyWithoutItsPublicObject)
{
    plugWithPin();
    CryptoTokenEP token(reader);
    token.setCachedPin(L"1234");
    const auto key = generate(token);
    // Object 2 is the public half of key 1. Its lookup fails first, and the deletion still has to
    // go on to the private half.
    card->objects.erase(2);
    token.setCachedPassword(alias, L"пароль");
    token.deleteKey(*key);
    EXPECT_TRUE(card->objects.empty());
    EXPECT_TRUE(token.getKeys().empty());
    expectNothingHeld();
}

TEST_F(CryptoTokenEPTest, CertificateChangesAndOtherAlgorithmsAreRefused)
{
    plug();
    CryptoTokenEP token(reader);
    // No login is needed for this, as the methods refuse before they use the card or the session.
    EXPECT_THROW(token.importCertificate({0x30}, CertType(1)), FunctionNotImplemented);
    EXPECT_THROW(token.deleteCertificate({0x01}, CertType(1)), FunctionNotImplemented);
    EXPECT_EQ(token.signAlgorithm(GOST_R_3410_2001), CKM_GOSTR3410);
    EXPECT_THROW(token.signAlgorithm(GOST_R_3410_2012_256), UnsupportedAlgorithm);
    EXPECT_TRUE(token.certificateList(CertType(1)).empty());
}

// Detection's JaCarta chain: the GOST 2.0 token, CryptoTokenEP, then the applet driver alone.
TEST_F(CryptoTokenEPTest, DetectionChain)
{
    JaCartaCard::Options gost2;
    gost2.gost2 = true;
    plug(std::make_shared<JaCartaCard>(gost2));
    // dynamic_cast yields nullptr for an unrelated class, so this checks the driver chosen and not
    // merely that one was found.
    EXPECT_NE(dynamic_cast<CryptoTokenEP2*>(getHardwareDevice(reader, {}).get()), nullptr);

    plug();
    const auto applet = getHardwareDevice(reader, {});
    EXPECT_NE(dynamic_cast<CryptoTokenEP*>(applet.get()), nullptr);
    EXPECT_EQ(applet->cryptoType(), "cryptokenep");
}

// A loaded library stays loaded: without one from the start of the process, the applet driver alone.
TEST_F(CryptoTokenEPTest, DetectionWithoutTheLibrary)
{
    // Has to come before the first detection, because SetUp has just put a library in place.
    jacarta_test::removeJaCartaLibraries(jaCartaModulePaths());
    plug();
    const auto plain = getHardwareDevice(reader, {});
    // The same kind of card gave a CryptoTokenEP in the test above. Only the library is gone, so
    // detection has to settle for the applet driver without raising the load error.
    EXPECT_EQ(dynamic_cast<CryptoTokenEP*>(plain.get()), nullptr);
    EXPECT_EQ(plain->cryptoType(), "jacarta");
}

} // namespace
