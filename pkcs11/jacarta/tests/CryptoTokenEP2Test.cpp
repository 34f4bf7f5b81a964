/*
 * Drives the token class against a simulated card in a fake reader, and against a scripted PKCS#11
 * module where the module's answers must be chosen exactly. A card or script slot has to be in
 * place before a token is constructed, because the constructor does the search. Openssl serves as
 * the independent judge of digests and signatures. The record of commands sent to the card, or of
 * calls made to the script, shows whether a login took place; tests clear the card record first
 * where earlier steps have logged in.
 */
#include "pkcs11/jacarta/CryptoTokenEP2.h"

#include "base/fs/DynamicLibrary.h"
#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "crypto/testing/OpensslTool.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "pkcs11/locations/ModuleLocations.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "platform/jacarta/tests/StandInPlacement.h"
#include "provider/engines/DigestEngine.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/jacarta_card.h"
#include "testing/p11script/script_handle.h"

#include <filesystem>

namespace
{

using cardsim::JaCartaCard;

const std::string A = crypto_pro_param::A;
// The same digits as the wide text "12345678" that the tests cache as the PIN; the administrator
// PIN below matches L"87654321" in the same way.
const cardsim::Bytes USER_PIN{'1', '2', '3', '4', '5', '6', '7', '8'};
const cardsim::Bytes ADMIN_PIN{'8', '7', '6', '5', '4', '3', '2', '1'};

class CryptoTokenEP2Test : public AppletTest<JaCartaCard>
{
  protected:
    // Set in the constructor so that the name is already there when SetUp runs.
    CryptoTokenEP2Test() { reader = "JaCarta Reader 00 00"; }
    void SetUp() override
    {
        AppletTest::SetUp();
        jacarta_test::placeStandIn();
    }

    static JaCartaCard::Options gost2()
    {
        JaCartaCard::Options options;
        options.gost2 = true;
        options.pin = USER_PIN;
        options.admin_pin = ADMIN_PIN;
        return options;
    }
    std::shared_ptr<JaCartaCard> plugGost2() { return plug(std::make_shared<JaCartaCard>(gost2())); }
    // The PIN must be cached before the key is made. The last argument of createNewKey is the
    // key's own password, which is separate from the PIN and which signing needs later.
    std::shared_ptr<KeyRecord> generate(CryptoTokenEP2& token)
    {
        token.setCachedPin(L"12345678");
        token.createNewKey("ключ", 3, GOST_R_3410_2012_256, A, "jacarta_2", L"пароль");
        return token.getKeys().at("ключ");
    }
    std::size_t objectCount() const { return card->objects.size(); }
};

TEST_F(CryptoTokenEP2Test, FindsTheGost2TokenOfItsReader)
{
    plugGost2();
    CryptoTokenEP2 token(reader);
    EXPECT_EQ(token.id(), "0A1B2C3D4E5F6071");
    EXPECT_EQ(token.cryptoType(), "jacarta_2");
    EXPECT_EQ(token.chipType(), "JACARTA_GOST");
    EXPECT_EQ(token.package(), 303);
    EXPECT_TRUE(token.hasPinCode());
    EXPECT_FALSE(token.isUserPinBlocked());
    EXPECT_NE(CryptoTokenEP2::supportLibrary(), nullptr);
    // The id above came through the module's token information, while these bytes come from the
    // chip data, so both paths must name the same card.
    EXPECT_EQ(token.serialData(), card->serial);
    EXPECT_EQ(token.getGost3410AlgParams(), (ParamCodeMap{{0x20, A}}));
    expectNothingHeld();
}

TEST_F(CryptoTokenEP2Test, EachTokenTakesTheSlotOfItsOwnReader)
{
    plugGost2();
    const std::string second = "JaCarta Reader 00 01";
    pcsc_fake::add_reader(second);
    auto other = std::make_shared<JaCartaCard>(gost2());
    // Eight bytes that appear in the id as sixteen hex digits.
    other->serial = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    pcsc_fake::insert_card(second, other, SCARD_PROTOCOL_T1);
    // The second reader's token is built first and the names differ only in the last digit, so
    // neither slot order nor a common prefix can give the right answer by chance.
    EXPECT_EQ(CryptoTokenEP2(second).id(), "1122334455667788");
    EXPECT_EQ(CryptoTokenEP2(reader).id(), "0A1B2C3D4E5F6071");
}

TEST_F(CryptoTokenEP2Test, AppletCardOrOtherReaderIsNoGost2Token)
{
    plug();
    // The first name has a card of another model and the second matches no slot. Both must end in
    // the same error.
    for (const std::string& name : {reader, std::string("Elsewhere 00 00")}) {
        try {
            CryptoTokenEP2 token(name);
            FAIL() << name;
        } catch (const DeviceNotFound& error) {
            EXPECT_EQ(error.serial(), "");
        }
    }
}

TEST_F(CryptoTokenEP2Test, WithoutUserPinNoPinIsSent)
{
    JaCartaCard::Options options = gost2();
    // A card without a user PIN, which the constructor must report through hasPinCode.
    options.pin.clear();
    plug(std::make_shared<JaCartaCard>(options));
    CryptoTokenEP2 token(reader);
    EXPECT_FALSE(token.hasPinCode());
    token.updateKeysInfo();
    EXPECT_TRUE(token.getKeys().empty());
    EXPECT_FALSE(wasSent("80 10"));
}

// The module's token fields as the constructor reads them, from a scripted module whose slot
// descriptions are blank (an empty reader name matches every slot).
TEST_F(CryptoTokenEP2Test, ModelAndSerialFieldsOfTheModule)
{
    // The first slot's model differs only in its last character, so the comparison has to reach
    // that far. The second has the right model and would be taken before the third if it were
    // listed, so the result also shows that the constructor asks only for slots with a token
    // present.
    ScriptHandle script(copyModule(P11SCRIPT_PATH, pkcs11jcPKCS11()));
    script.addSlot("FFFF", "JaCarta GOST 2.1");
    script.addSlot("EEEE", "JaCarta GOST 2.0", 4, 16, false);
    script.addSlot("  0a1b2c3d ", "JaCarta GOST 2.0");
    EXPECT_EQ(CryptoTokenEP2("").id(), "0A1B2C3D");
    // A module that fails to describe a slot or its token ends the search with its error.
    for (const char* function : {"C_GetSlotInfo", "C_GetTokenInfo"}) {
        script.forceReturn(function, 0, CKR_DEVICE_ERROR);
        EXPECT_THROW(CryptoTokenEP2 token(""), pkcs11::Exception) << function;
        // Lifted again so that in the next round only the other function fails.
        script.forceReturn(function, 0, CKR_OK);
    }
}

// Needs a process in which no token has loaded the support library yet: the handle is static, and
// once it is set the constructor does not look for the file again.
TEST_F(CryptoTokenEP2Test, MissingSupportLibraryIsALoadError)
{
    plugGost2();
    std::filesystem::remove(jckt2SupportLibraryPath());
    EXPECT_THROW(CryptoTokenEP2 token(reader), LoadLibraryError);
    EXPECT_EQ(CryptoTokenEP2::supportLibrary(), nullptr);
    jacarta_test::placeStandIn();
    // The failed load left no handle behind, so with the file back the same process can load it.
    CryptoTokenEP2 token(reader);
    EXPECT_NE(CryptoTokenEP2::supportLibrary(), nullptr);
}

TEST_F(CryptoTokenEP2Test, MissingModuleIsAPkcs11LoadError)
{
    plugGost2();
    std::filesystem::remove(pkcs11jcPKCS11());
    EXPECT_THROW(CryptoTokenEP2 token(reader), Pkcs11LoadError);
}

TEST_F(CryptoTokenEP2Test, PinTriesFromTheChipData)
{
    plugGost2();
    CryptoTokenEP2 token(reader);
    // The wrong PIN adds a third failure to these two, and with the card's limit of 10 the error
    // must report 10 - 3 = 7.
    card->pin_tries_failed = 2;
    token.setCachedPin(L"00000000");
    try {
        token.updateKeysInfo();
        token.changePin(L"11112222");
        FAIL() << "logged in with a wrong PIN";
    } catch (const InvalidPassword& error) {
        EXPECT_EQ(error.tries(), 7);
    }
    EXPECT_EQ(token.pinTries(), 7);
    // 6D00 is the standard status word for an instruction the card does not support. It is forced
    // on the chip data command alone, and pinTries answers with its fallback of 16.
    card->forced_sw[0x38] = 0x6D00;
    EXPECT_EQ(token.pinTries(), 16);
    card->forced_sw.clear();
    // All ten tries used up: 10 - 10 = 0.
    card->pin_tries_failed = 10;
    EXPECT_EQ(token.pinTries(), 0);
}

// The chip data answering with another length than 32 bytes.
class ShortChipCard : public JaCartaCard
{
  public:
    using JaCartaCard::JaCartaCard;
    // Off at first, so that the token can be found and constructed with complete chip data; the
    // test switches it on afterwards.
    bool cut = false;

  protected:
    cardsim::Response process(const cardsim::Command& command) override
    {
        cardsim::Response answer = JaCartaCard::process(command);
        // One byte short is enough, since getChipData accepts no length but 32.
        if (cut && command.ins == 0x38)
            answer.data.resize(31);
        return answer;
    }
};

TEST_F(CryptoTokenEP2Test, ChipDataOfAnotherLengthIsNotFormatted)
{
    auto shortCard = std::make_shared<ShortChipCard>(gost2());
    plug(shortCard);
    CryptoTokenEP2 token(reader);
    shortCard->cut = true;
    EXPECT_THROW(token.getChipData(), apdu::CardNotFormatted);
    // pinTries replaces only the unknown-command error, so a wrong length reaches the caller and
    // is not reported as 16 tries.
    EXPECT_THROW(token.pinTries(), apdu::CardNotFormatted);
}

TEST_F(CryptoTokenEP2Test, DigestsEqualOpenssl)
{
    plugGost2();
    CryptoTokenEP2 token(reader);
    const ByteVector data{'p', 'a', 'y', ' ', '1', '0', '0', ' ', 0xD0, 0xB9};
    const ByteVector digest = token.digest(data, GOST_R_3411_2012_256, ENDIAN_0, "");
    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("data"), data);
    // xxd prints the 32 bytes as 64 upper-case digits on one line and ends it with a newline,
    // which is why one is added to the token's digest below.
    const std::string expected = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() +
                                                 "' openssl dgst -engine gost -md_gost12_256 -binary '" +
                                                 dir.file("data").string() + "' | xxd -p -u -c 64");
    EXPECT_EQ(cryptotest::toHex(digest) + "\n", expected);
    // Hashing needs no login.
    EXPECT_FALSE(wasSent("80 10"));
}

TEST_F(CryptoTokenEP2Test, GeneratedKeySignsForOpensslAndVerifiesOnTheToken)
{
    plugGost2();
    CryptoTokenEP2 token(reader);
    const auto key = generate(token);
    EXPECT_EQ(card->objects.at(1).type, 1);
    EXPECT_EQ(card->objects.at(2).type, 2);
    // The module keeps CKA_ID as the applet attribute 02 01 00 00.
    const JaCartaCard::AttributeId ckaId{0x02, 0x01, 0x00, 0x00};
    EXPECT_EQ(card->objects.at(1).attributes[ckaId], (cardsim::Bytes{0x01, 0x01}));

    // A second token object starts with no keys in memory, so the name it finds must have been
    // read from the card.
    CryptoTokenEP2 again(reader);
    again.setCachedPin(L"12345678");
    again.updateKeysInfo();
    ASSERT_EQ(again.getKeys().count("ключ"), 1u);

    const std::string pem = publicKeyPem(token, *key);
    const ByteVector data{'p', 'a', 'y', ' ', '1', '0', '0'};
    token.setCachedPassword("ключ", L"пароль");
    // With false the signature comes in the form openssl accepts; further down, true gives the
    // form that verifySign takes with its endian flag set.
    const ByteVector signature = token.rawSign(*key, {data}, false, {}).at(0);
    EXPECT_TRUE(opensslVerifies(pem, data, signature, "md_gost12_256"));
    EXPECT_FALSE(opensslVerifies(pem, ByteVector{'p', 'a', 'y', ' ', '9'}, signature, "md_gost12_256"));

    // The same signature on the token, without an administrator PIN: no login, and nothing left on the
    // card.
    const ByteVector publicKey = token.getPublicKey(*key);
    const ByteVector raw = token.rawSign(*key, {data}, true, {}).at(0);
    const std::size_t before = objectCount();
    // Creating and signing have already logged in, so the record is emptied to leave only what
    // verification sends.
    pcsc_fake::clear_transcript();
    EXPECT_TRUE(token.verifySign(data, raw, publicKey, GOST_R_3410_2012_256, A, true));
    EXPECT_FALSE(wasSent("80 10 20 00"));
    auto changed = raw;
    // One flipped bit must give false, not an exception.
    changed[5] ^= 1;
    EXPECT_FALSE(token.verifySign(data, changed, publicKey, GOST_R_3410_2012_256, A, true));
    // The public key handed in for the check must not stay on the card, whether the signature was
    // good or bad.
    EXPECT_EQ(objectCount(), before);
    expectNothingHeld();
}

TEST_F(CryptoTokenEP2Test, AnAdministratorPinIsNotPresentedWhereTheTokenNeedsNone)
{
    plugGost2();
    CryptoTokenEP2 owner(reader);
    const auto key = generate(owner);
    const ByteVector data{'d', 'o', 'c'};
    owner.setCachedPassword("ключ", L"пароль");
    const ByteVector raw = owner.rawSign(*key, {data}, true, {}).at(0);
    const ByteVector publicKey = owner.getPublicKey(*key);

    // Has a correct administrator PIN, yet the check without a login succeeds, so the fallback is
    // never reached and the PIN stays unused.
    CryptoTokenEP2 officer(reader, L"87654321");
    pcsc_fake::clear_transcript();
    EXPECT_TRUE(officer.verifySign(data, raw, publicKey, GOST_R_3410_2012_256, A, true));
    EXPECT_FALSE(wasSent("80 10 20 00"));
    EXPECT_FALSE(card->admin_mode);
    EXPECT_EQ(card->admin_tries_failed, 0);
}

// A token that wants a login for the verification key: the administrator PIN, where one is given, and
// only then; the login is ended by the session that made it.
TEST_F(CryptoTokenEP2Test, AnAdministratorLoginOnlyWhenTheTokenRefusesWithoutOne)
{
    const std::string libraryPath = pkcs11jcPKCS11();
    ScriptHandle script(copyModule(P11SCRIPT_PATH, libraryPath));
    script.addSlot("0A1B2C3D", "JaCarta GOST 2.0");
    // The scripted hash has the 32 bytes of a 256-bit digest; its content does not matter, as the
    // script does no real verification.
    script.setOutput("C_DigestFinal", 32, ByteVector(32, 0x11));
    const ByteVector publicKey(64, 0x22);
    const ByteVector signature(64, 0x33);
    const ByteVector data{'d'};

    // With no administrator PIN the refusal goes straight to the caller, and no login may be
    // tried.
    script.forceReturn("C_CreateObject", 1, CKR_USER_NOT_LOGGED_IN);
    CryptoTokenEP2 withoutPin("");
    EXPECT_THROW(withoutPin.verifySign(data, signature, publicKey, GOST_R_3410_2012_256, A, true),
                 pkcs11::Exception);
    EXPECT_TRUE(script.callsOf("C_Login").empty());
    EXPECT_TRUE(script.callsOf("C_Logout").empty());

    // The second creation of the key is refused as well, but this token has a PIN: it opens an
    // administrator session, and the third creation goes through.
    script.forceReturn("C_CreateObject", 2, CKR_USER_NOT_LOGGED_IN);
    CryptoTokenEP2 withPin("", L"87654321");
    EXPECT_TRUE(withPin.verifySign(data, signature, publicKey, GOST_R_3410_2012_256, A, true));
    // User 0 is the security officer in PKCS#11, and the PIN is shown as the hex of its UTF-8
    // bytes, 38 for "8" down to 31 for "1".
    EXPECT_EQ(script.callsOf("C_Login"), std::vector<std::string>{"C_Login session=5 user=0 pin=3837363534333231"});
    EXPECT_EQ(script.callsOf("C_Logout"), std::vector<std::string>{"C_Logout session=5"});

    // The key went in as a session object: kept here by a destruction that fails, it is no token object.
    script.forceReturn("C_DestroyObject", 0, CKR_DEVICE_ERROR);
    // The check itself has succeeded by the time the key is destroyed, so a failing clean-up does
    // not change the result.
    EXPECT_TRUE(withoutPin.verifySign(data, signature, publicKey, GOST_R_3410_2012_256, A, true));
    const auto module = Pkcs11::instance(libraryPath, true);
    const CK_SESSION_HANDLE session = module->openSession(CKF_SERIAL_SESSION);
    for (const ByteVector& token : {pkcs11::TRUE_VALUE, pkcs11::FALSE_VALUE}) {
        pkcs11::AttributeTemplate search;
        search.add(CKA_CLASS, pkcs11::PUBLIC_KEY_VALUE).add(CKA_TOKEN, token);
        // The key left behind must turn up once among the session objects and not at all among the
        // token objects.
        EXPECT_EQ(module->findObjects(session, search.get()).size(), token == pkcs11::FALSE_VALUE ? 1u : 0u);
    }
}

TEST_F(CryptoTokenEP2Test, UnsupportedPairIsRefusedBeforeTheToken)
{
    plugGost2();
    CryptoTokenEP2 token(reader);
    pcsc_fake::clear_transcript();
    const ByteVector publicKey(64, 0x01);
    const ByteVector signature(64, 0x02);
    // The first pair has the right algorithm with another parameter set, the other two the right
    // set with another algorithm, so both halves of the pair are checked.
    for (const auto& [algorithm, params] : std::vector<std::pair<AlgorithmId, std::string>>{
             {GOST_R_3410_2012_256, crypto_pro_param::B}, {GOST_R_3410_2001, A}, {GOST_R_3410_2012_512, A}}) {
        EXPECT_THROW(token.verifySign({1, 2, 3}, signature, publicKey, algorithm, params, true), UnsupportedAlgorithm)
            << algorithm.name();
    }
    // Not even the hashing may have started, since verifySign checks the pair first.
    EXPECT_TRUE(sent().empty());
}

TEST_F(CryptoTokenEP2Test, OnlyGost2012With256BitKeysOnSetA)
{
    plugGost2();
    CryptoTokenEP2 token(reader);
    token.setCachedPin(L"12345678");
    EXPECT_EQ(token.signAlgorithm(GOST_R_3410_2012_256), CKM_GOSTR3410);
    EXPECT_THROW(token.signAlgorithm(GOST_R_3410_2001), UnsupportedAlgorithm);
    EXPECT_THROW(token.createNewKey("b", 1, GOST_R_3410_2012_256, crypto_pro_param::B, "jacarta_2", L""),
                 std::exception);
    // The refused set must not leave a half-made key on the card.
    EXPECT_TRUE(card->objects.empty());
    ByteVector iv;
    // Handle 0 and empty data are enough, because both calls throw before they look at their
    // arguments.
    EXPECT_THROW(token.encrypt(0, {}, iv, AlgorithmId()), FunctionNotImplemented);
    EXPECT_THROW(token.decrypt(0, {}, iv, AlgorithmId()), FunctionNotImplemented);
}

} // namespace
