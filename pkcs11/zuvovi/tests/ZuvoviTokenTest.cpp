// The ZE_ZIZ O Dadozu token over the system's own module (test form) with simulated tokens: identity,
// detection, PIN flags and tries, PIN and password encodings, mechanisms, and verification of
// signatures that OpenSSL made.
#include "pkcs11/token/tests/TokenFixture.h"

#include "crypto/gost/Gost3411.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceDetection.h"
#include "pkcs11/zuvovi/ZuvoviCipher.h"
#include "provider/keys/MetaInfoContainer.h"
#include "pki/x509/X509.h"

namespace
{

using token_test::Family;
using token_test::wide;

const AlgorithmId& SIGN_256 = GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN;
const char* const SECOND_READER = "Sim Reader 01";
const AlgorithmId AES256_CBC{"AES-256-CBC", "2.16.840.1.101.3.4.1.42"};

class ZuvoviToken : public token_test::TokenFixture
{
  protected:
    VUDerKZuvovi& zuvovi() { return dynamic_cast<VUDerKZuvovi&>(*token); }

    // A second simulated token with this serial in its own reader.
    std::shared_ptr<cardsim::VuderCard> insertSecond(const std::string& serial)
    {
        pcsc_fake::add_reader(SECOND_READER);
        std::shared_ptr<cardsim::VuderCard> other(
            cardsim::VuderCard::personalised(didavo_sim::referenceOf(didavo_sim::USER_PIN),
                                             didavo_sim::referenceOf(didavo_sim::SO_PIN))
                .release());
        other->serial.assign(serial.begin(), serial.end());
        pcsc_fake::insert_card(SECOND_READER, other);
        return other;
    }

    // The failed tries the key's label counts.
    int failedTries(const KeyRecord& key)
    {
        auto& helper = arrange();
        const std::string label = helper.readStringAttribute(token->privateKeyHandle(key), CKA_LABEL);
        token->logout();
        return MetaInfoContainer(label, false).failedTries();
    }
};

TEST_P(ZuvoviToken, IdentityComesFromTheSerialOfTheReadersSlot)
{
    EXPECT_EQ(token->pkcs11Serial(), "VDK00123456");
    EXPECT_EQ(token->id(), "123456");
    EXPECT_EQ(token->cryptoType(), "zuvovi");
    EXPECT_EQ(zuvovi().chipType(), "VUDER_K");
    EXPECT_EQ(zuvovi().package(), 202);
    EXPECT_TRUE(token->hasPinCode());

    const auto other = insertSecond("  0a1b2c3d4e5f  ");
    VUDerKZuvovi second(SECOND_READER);
    EXPECT_EQ(second.pkcs11Serial(), "0A1B2C3D4E5F");
    EXPECT_EQ(second.id(), "3D4E5F");
    other->serial = {'A', 'B', '1', '2', ' ', ' '};
    EXPECT_THROW(VUDerKZuvovi{SECOND_READER}, apdu::CardNotFormatted);
    other->serial = {'1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(VUDerKZuvovi(SECOND_READER).id(), "123456");
    pcsc_fake::remove_card(SECOND_READER);
}

TEST_P(ZuvoviToken, DetectionMakesTheTokenClassForTheReader)
{
    const auto store = getHardwareDevice(didavo_sim::READER, {"zuvovi"});
    const auto detected = std::dynamic_pointer_cast<VUDerKZuvovi>(store);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->id(), "123456");
    EXPECT_EQ(detected->cryptoType(), "zuvovi");
}

TEST_P(ZuvoviToken, FactoryPinFlagLogsInWithTheFactoryPin)
{
    // Personalisation leaves the token's PIN state at "never changed".
    VUDerKZuvovi fresh(didavo_sim::READER);
    EXPECT_TRUE(fresh.isUserPinDefault());
    EXPECT_EQ(fresh.getCachedPin().view(), L"70917095");
    // With no PIN asked for, the store's token session logs in with the factory PIN.
    card->secret(cardsim::VuderCard::USER_PIN).value = didavo_sim::referenceOf("70917095");
    EXPECT_NO_THROW(fresh.updateKeysInfo());
    card->object_df()->data_objects[0x01] = {0x01};
    VUDerKZuvovi changed(didavo_sim::READER);
    EXPECT_FALSE(changed.isUserPinDefault());
    EXPECT_THROW(changed.getCachedPin(), PinRequired);
}

// After the SO sets the user PIN the token reports it "to be changed", as at the factory: detecting the
// token again and again must not spend the user's tries on the factory PIN.
TEST_P(ZuvoviToken, AfterAnSoResetDetectionsKeepTheUsersTries)
{
    const int before = VUDerKZuvovi(didavo_sim::READER).pinTries();
    token->initPin(wide(didavo_sim::SO_PIN), L"55555555");
    ASSERT_TRUE(card->object_df()->data_objects[0x01] == cardsim::Bytes{0x00});
    for (int detection = 0; detection < 3; ++detection) {
        VUDerKZuvovi detected(didavo_sim::READER);
        EXPECT_FALSE(detected.isUserPinDefault());
        EXPECT_THROW(detected.updateKeysInfo(), PinRequired);
        EXPECT_EQ(detected.pinTries(), before) << "detection " << detection;
    }
    // The user's own PIN works and is then the store's.
    VUDerKZuvovi detected(didavo_sim::READER);
    detected.setPin(L"55555555");
    EXPECT_NO_THROW(detected.updateKeysInfo());
}

// An SO reset this process did not make: the factory PIN is tried once, and never again for the token.
TEST_P(ZuvoviToken, AFactoryPinRefusedOnceIsNeverTriedAgain)
{
    const int before = VUDerKZuvovi(didavo_sim::READER).pinTries();
    {
        const std::string so = didavo_sim::SO_PIN;
        const std::string user = "55555555";
        pkcs11::Helper officer(Pkcs11::instance(modulePath, true), std::string("VDK00123456"),
                               pkcs11::SessionMode::Admin, PinBytes(so.begin(), so.end()));
        officer.initPin(PinBytes(user.begin(), user.end()));
    }
    {
        VUDerKZuvovi first(didavo_sim::READER);
        ASSERT_TRUE(first.isUserPinDefault());
        EXPECT_THROW(first.updateKeysInfo(), InvalidPassword);
        EXPECT_FALSE(first.isUserPinDefault());
    }
    for (int detection = 0; detection < 3; ++detection) {
        VUDerKZuvovi detected(didavo_sim::READER);
        EXPECT_FALSE(detected.isUserPinDefault());
        EXPECT_THROW(detected.updateKeysInfo(), PinRequired);
        EXPECT_EQ(detected.pinTries(), before - 1) << "detection " << detection;
    }
}

TEST_P(ZuvoviToken, PinTriesComeFromTheTokenFlags)
{
    card->secret(cardsim::VuderCard::USER_PIN).tries = 3;
    EXPECT_EQ(token->pinTries(), 3);
    try {
        token->login(L"00000000");
        FAIL() << "a wrong PIN logged in";
    } catch (const InvalidPassword& error) {
        EXPECT_EQ(error.tries(), 2);
    }
    EXPECT_EQ(token->pinTries(), 2);
    EXPECT_FALSE(VUDerKZuvovi(didavo_sim::READER).isUserPinBlocked());
    card->secret(cardsim::VuderCard::USER_PIN).tries = 0;
    EXPECT_TRUE(VUDerKZuvovi(didavo_sim::READER).isUserPinBlocked());
    EXPECT_THROW(token->login(wide(didavo_sim::USER_PIN)), PinBlocked);
}

TEST_P(ZuvoviToken, PinsGoToTheModuleAsUtf8)
{
    const std::wstring pin = wide("абвгде1");
    EXPECT_EQ(zuvovi().makePasswordHash(pin).size(), 13u);
    token->changePin(pin);
    // The token keeps the reference of the UTF-8 text.
    EXPECT_EQ(card->secret(cardsim::VuderCard::USER_PIN).value, didavo_sim::referenceOf("абвгде1"));
    token->login(pin);
    token->logout();
}

TEST_P(ZuvoviToken, PasswordsWithRussianLettersAlsoMatchTheirWindows1251Hash)
{
    token->createNewKey("k", 0, SIGN_256, crypto_pro_param::A, "zuvovi", wide("пароль"));
    const auto key = token->findKeyByAlias("k", true);
    struct Row {
        const char* stored;   // the password whose hash the label keeps
        bool storedAs1251;    // hashed from its Windows-1251 bytes instead of UTF-8
        const char* given;
        bool accepted;
        int failedTriesAfter;
    };
    const Row rows[] = {
        {"пароль", false, "пароль", true, 0},
        {"пароль", true, "пароль", true, 0},     // second check; the first did not count
        {"пароль", true, "другой", false, 1},    // a wrong one costs one try, not two
        {"secret", false, "wrong", false, 1},    // ASCII only: one check
        {"secret", false, "secret", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " / " + row.given);
        auto& helper = arrange();
        const std::string text = row.storedAs1251 ? encoding::utf16_to_cp1251(wide(row.stored)) : row.stored;
        const std::vector<std::uint8_t> digest = gost3411Digest(std::vector<std::uint8_t>(text.begin(), text.end()));
        helper.changeKeyPassword(token->privateKeyHandle(*key), pkcs11::PasswordHash(digest.begin(), digest.end()),
                                 16);
        token->logout();
        if (row.accepted)
            EXPECT_NO_THROW(token->setKeyPassword(*key, wide(row.given)));
        else
            EXPECT_THROW(token->setKeyPassword(*key, wide(row.given)), InvalidPassword);
        EXPECT_EQ(failedTries(*key), row.failedTriesAfter);
    }
}

TEST_P(ZuvoviToken, MechanismsAndParameterCodes)
{
    EXPECT_EQ(token->signAlgorithm(SIGN_256), CKM_GOSTR3410);
    EXPECT_EQ(token->signAlgorithm(GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN), 0xD4321006u);
    EXPECT_EQ(token->signAlgorithm(GOST_R_3410_2012_512), 0xD4321006u);
    EXPECT_THROW(token->signAlgorithm(GOST_R_3410_2001), UnsupportedAlgorithm);
    EXPECT_THROW(token->signAlgorithm(SHA256_WITH_RSA_ENCRYPTION), UnsupportedAlgorithm);
    const ParamCodeMap codes = zuvovi().getGost3410AlgParams();
    const ParamCodeMap expected{{0x20, "1.2.643.2.2.35.1"},    {0x30, "1.2.643.2.2.35.2"},
                                {0x40, "1.2.643.2.2.35.3"},    {0x50, "1.2.643.7.1.2.1.2.1"},
                                {0x60, "1.2.643.7.1.2.1.2.2"}, {0x70, "1.2.643.7.1.2.1.1.1"},
                                {0x80, "1.2.643.7.1.2.1.2.3"}};
    EXPECT_EQ(codes, expected);
    EXPECT_THROW(zuvovi().serialData(), FunctionNotImplemented);
    EXPECT_EQ(zuvovi().defaultUserPin().view(), L"70917095");
    // GOST R 34.10-2001 keys cannot be made on this token.
    EXPECT_THROW(token->createNewKey("old", 0, GOST_R_3410_2001, crypto_pro_param::A, "zuvovi", L"pw"),
                 UnsupportedAlgorithm);
    // An unknown cipher is refused before the module is asked (no token session is open here).
    ByteVector iv(8, 0);
    EXPECT_THROW(token->encrypt(1, ByteVector(16, 1), iv, AES256_CBC), UnsupportedAlgorithm);
    EXPECT_THROW(token->decrypt(1, ByteVector(16, 1), iv, RSA_ENCRYPTION), UnsupportedAlgorithm);
    EncryptionInfo info{ByteVector(32), ByteVector(4), ObjectIdentifier("1.2.643.7.1.2.5.1.1"), ByteVector(8)};
    EXPECT_THROW(token->createSessionKey(1, info, ByteVector(64), AES256_CBC, true), UnsupportedAlgorithm);
}

struct EngineKey {
    const char* algorithm;
    const char* paramSet;
    const char* digest;
    AlgorithmId sign;
};

TEST_P(ZuvoviToken, VerifiesSignaturesOpensslMadeThroughTheModule)
{
    const ByteVector content(700, 0x5A);
    openssl_cli::writeFile(path("content"), content);
    for (const EngineKey& key : {EngineKey{"gost2012_256", "B", "md_gost12_256", SIGN_256},
                                 EngineKey{"gost2012_512", "A", "md_gost12_512",
                                           GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN}}) {
        SCOPED_TRACE(key.algorithm);
        openssl(std::string("genpkey -engine gost -algorithm ") + key.algorithm + " -pkeyopt paramset:" +
                key.paramSet + " -out " + path("key.pem"));
        openssl("req -engine gost -x509 -new -key " + path("key.pem") + " -subj /CN=Signer -days 2 -outform DER -out " +
                path("cert.der"));
        openssl(std::string("dgst -engine gost -") + key.digest + " -sign " + path("key.pem") + " -out " +
                path("sig") + " " + path("content"));
        const X509 certificate(openssl_cli::readFile(path("cert.der")));
        const ByteVector signature = openssl_cli::readFile(path("sig"));
        // The device conventions: coordinates big-endian, the signature's halves exchanged.
        const ByteVector publicKey = certificate.publicKey(ENDIAN_0).reversePelmo2().gostKey();
        ByteVector deviceSignature(signature.begin() + static_cast<long>(signature.size() / 2), signature.end());
        deviceSignature.insert(deviceSignature.end(), signature.begin(),
                               signature.begin() + static_cast<long>(signature.size() / 2));
        const std::string params = certificate.gost3410ParamsOid();
        EXPECT_TRUE(token->verifySign(content, deviceSignature, publicKey, key.sign, params, false));
        ByteVector other = content;
        other[10] ^= 1;
        EXPECT_FALSE(token->verifySign(other, deviceSignature, publicKey, key.sign, params, false));
        ByteVector broken = deviceSignature;
        broken[5] ^= 1;
        EXPECT_FALSE(token->verifySign(content, broken, publicKey, key.sign, params, false));
    }
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Own, ZuvoviToken, ::testing::Values(Family::Zuvovi), token_test::familyName);
