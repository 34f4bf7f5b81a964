/*
 * Drives the token driver against a simulated card and checks both what the driver returns and
 * which command bytes it sent. A test plugs a card, often creates key "k" through withKey, then
 * clears the transcript so that later searches see only the operation under test. Faults are
 * injected by changing the simulated card's fields between calls. Slot numbers tie the tests
 * together: the first key goes to slot 6, its password is reference 5, its record is file C006 and
 * its certificate is file C106.
 */
#include "devices/vuderk/VUDerK.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceDetector.h"
#include "devices/hardware/DeviceRules.h"
#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "devices/token/TokenGuards.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/replay_card.h"
#include "testing/cardsim/zidevuzuz_card.h"

#include <cstdlib>

namespace
{

using cardsim::from_hex;

const ByteVector payment{'p', 'a', 'y', ' ', '1', '0', '0'};

class VUDerKTest : public AppletTest<cardsim::ZidevUzuzCard>
{
  protected:
    // The reader name is set here because every driver object below is opened by it, and detection
    // picks the driver from it.
    void SetUp() override
    {
        AppletTest::SetUp();
        reader = "ZidevUzuz Token 0";
        pcsc_fake::add_reader(reader);
    }

    // A store whose user PIN is "1234", with one key "k" (password "pw") generated in the parameter set.
    std::unique_ptr<VUDerK> withKey(const std::string& paramSet = "1.2.643.2.2.35.1")
    {
        // A card must be plugged in before this call. The PIN is changed before the key is
        // created, so the returned driver works on a store that already has its own PIN.
        auto token = std::make_unique<VUDerK>(reader);
        token->changePin(L"1234");
        token->createNewKey("k", 1, GOST_R_3410_2001, paramSet, "", L"pw");
        return token;
    }
    static std::shared_ptr<KeyRecord> keyOf(VUDerK& token, const std::string& alias)
    {
        // The map is a local copy, but the record is shared, so the returned pointer stays valid
        // after the map is gone.
        const auto keys = token.getKeys();
        const auto found = keys.find(alias);
        if (found == keys.end())
            throw KeyNotFound();
        return found->second;
    }
    static std::string lastHead(std::size_t n) { return heads(n).back(); }
};

// The token listing its first file again and again.
class RepeatingCard : public cardsim::Card
{
  public:
    explicit RepeatingCard(std::shared_ptr<cardsim::Card> inner) : inner_(std::move(inner)) {}
    cardsim::Bytes atr() const override { return inner_->atr(); }
    void reset() override { inner_->reset(); }
    cardsim::Bytes transmit(const cardsim::Bytes& command) override
    {
        // P2 06 asks for the next file and 04 for the first. Turning one into the other means the
        // walk never gets the answer that would end it. The size test keeps the four header bytes
        // within the command.
        if (command.size() >= 4 && command[1] == 0xA4 && command[2] == 0x00 && command[3] == 0x06)
            return inner_->transmit(from_hex("00 A4 00 04"));
        return inner_->transmit(command);
    }

  private:
    std::shared_ptr<cardsim::Card> inner_;
};

TEST_F(VUDerKTest, IdentityFromTheSerial)
{
    // The identity is the serial with its first dash removed and a zero put in front. ABCD-EF-GHIJ
    // loses only the first dash and becomes 0ABCDEF-GHIJ, while a serial of 12 characters without
    // a dash stays as it is. The one with 11 characters and no dash is refused.
    struct Case {
        const char* serial;
        const char* id; // empty: CardNotFormatted
    };
    const Case cases[] = {
        {"ABCDEF-GHIJK", "0ABCDEFGHIJK"},
        {"ABCD-EF-GHIJ", "0ABCDEF-GHIJ"},
        {"0123456789AB", "0123456789AB"},
        {"ABCDEFGHIJK", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        cardsim::ZidevUzuzCard::Options options;
        options.serial = c.serial;
        plug(std::make_shared<cardsim::ZidevUzuzCard>(options));
        if (*c.id == '\0') {
            EXPECT_THROW(VUDerK{reader}, apdu::CardNotFormatted);
            continue;
        }
        VUDerK token(reader);
        EXPECT_EQ(token.id(), c.id);
        EXPECT_EQ(token.cryptoType(), "vuder5");
        EXPECT_EQ(token.chipType(), "VUDER_K");
        EXPECT_EQ(token.package(), 201);
        EXPECT_FALSE(token.hasPinCode());
    }
    expectNothingHeld();
    EXPECT_EQ(pcsc_fake::counters().begins, 0);
}

TEST_F(VUDerKTest, ConstructionRefusals)
{
    // The faults are set one after another on the same card. The PIN flag settings are restored
    // before the next step, but data object 0xD1 stays erased when the application is removed.
    plug();
    card->pin_flag_sw = 0x6200;
    EXPECT_THROW(VUDerK{reader}, DeviceNotInitialized);
    card->pin_flag_sw = 0x9000;
    card->pin_flag_without_data = true;
    // A try block is used because the error's code is compared as well. It is 0 here, although the
    // card answered with the success status 0x9000.
    try {
        VUDerK token(reader);
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    card->pin_flag_without_data = false;
    card->mf().data_objects.erase(0xD1);
    EXPECT_THROW(VUDerK{reader}, DeviceError);
    card->mf().remove_child(card->app());
    EXPECT_THROW(VUDerK{reader}, apdu::FileNotFound);
    expectNothingHeld();
}

TEST_F(VUDerKTest, DefaultPinWhileNoneIsSet)
{
    // No PIN has been set on this card, so the text passed to setPin must not reach it. Clearing
    // the transcript makes index 3 count from setPin, and 13 bytes cover the five header bytes and
    // the eight PIN bytes.
    plug();
    VUDerK token(reader);
    pcsc_fake::clear_transcript();
    token.setPin(L"whatever");
    // The serial read again (MF, GET DATA), the key application, then the default PIN.
    EXPECT_EQ(heads(13).at(3), "00 20 00 7F 08 30 36 31 39 30 36 31 39");
    expectNothingHeld();
}

TEST_F(VUDerKTest, SigningTranscriptReplaysStrictly)
{
    const char* folder = std::getenv("VUDERK_TRANSCRIPTS");
    ASSERT_NE(folder, nullptr);
    // The test keeps its own pointer to the replay card so that it can ask afterwards whether a
    // command deviated from the transcript and whether the transcript was used up.
    auto replay = std::make_shared<cardsim::ReplayCard>(
        cardsim::Transcript::load(std::string(folder) + "/sign-one-hash.transcript"));
    pcsc_fake::insert_card(reader, replay, SCARD_PROTOCOL_T1);
    VUDerK token(reader);
    EXPECT_EQ(token.id(), "ZU0123456789");
    // The PIN and the key password are cached beforehand, since sign takes neither as an argument.
    token.setCachedPin(L"1234");
    token.setCachedPassword("k", L"pw");
    // The key record is built by hand, with slot 6 as its id, so no key listing has to take place
    // before signing.
    const TokenKeyRecord key("k", 1, 0, GOST_R_3410_2001, "1.2.643.2.2.35.1", token.getGost3410AlgParams(), 6,
                             "vuder5");
    // The signature must come out as the bytes 1, 2, up to 64, so a changed byte order or a lost
    // byte would show.
    ByteVector expected;
    for (std::uint8_t b = 1; b <= 64; ++b)
        expected.push_back(b);
    EXPECT_EQ(token.sign(key, {payment}, false), std::vector<ByteVector>{expected});
    EXPECT_EQ(replay->failure(), "");
    EXPECT_TRUE(replay->complete());
    expectNothingHeld();
}

TEST_F(VUDerKTest, GeneratedKeySignsForOpenssl)
{
    plug();
    auto token = withKey();
    // P1 is 52 for this parameter set and P2 is the slot. The five data bytes carry the slot again
    // as 00 06, followed by its password reference 05; compare slot 8, where they carry 00 08 07.
    EXPECT_TRUE(wasSent("80 76 52 06 05 00 06 05 01 09"));
    EXPECT_EQ(card->app()->data_objects.at(0x01), from_hex("01"));
    const auto key = keyOf(*token, "k");
    EXPECT_EQ(key->id(), 6);

    // A second driver object shares no memory with the first, so its PIN state and key list have
    // to come from the card.
    VUDerK fresh(reader);
    EXPECT_TRUE(fresh.hasPinCode());
    fresh.setPin(L"1234");
    fresh.updateKeysInfo();
    EXPECT_EQ(keyOf(fresh, "k")->id(), 6);

    const std::string pem = publicKeyPem(*token, *key);
    const auto signature = token->rawSign(*key, {payment}, false, {}).at(0);
    EXPECT_TRUE(opensslVerifies(pem, payment, signature));
    // Other data must fail with the same signature, which shows that the openssl check can tell
    // right from wrong.
    EXPECT_FALSE(opensslVerifies(pem, ByteVector{'p', 'a', 'y', ' ', '9'}, signature));

    // The digest attribute is just 32 filler bytes: the signature covers the DER encoding of the
    // attributes, so no matching content is needed. That encoding is what openssl is given as the
    // signed data.
    pkcs9::Attributes attributes;
    attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x11)));
    const auto messages = token->cmsSign(*key, {attributes}, false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(opensslVerifies(pem, attributes.derEncoding(),
                                messages[0].signerInfos().at(0).signature(pkcs7::STANDARD)));
    expectNothingHeld();
}

TEST_F(VUDerKTest, ExchangeSetAGetsCodeTwo)
{
    plug();
    auto token = std::make_unique<VUDerK>(reader);
    // This set shares P1 52 with 1.2.643.2.2.35.1. The set ending in 35.0 has no code on this
    // token and is refused.
    token->createNewKey("x", 1, GOST_R_3410_2001, "1.2.643.2.2.36.0", "", L"pw");
    EXPECT_TRUE(wasSent("80 76 52 06"));
    EXPECT_THROW(token->createNewKey("y", 1, GOST_R_3410_2001, "1.2.643.2.2.35.0", "", L"pw"),
                 Gost3410ECParamsUnsupported);
}

TEST_F(VUDerKTest, StatusTablesDecideTheSlot)
{
    // For slot k, byte k - 1 tells about its password and byte k about the slot. Here byte 5 is
    // 0x00, meaning the password is unchanged, and byte 6 is 0x1F, meaning slot 6 is free.
    const cardsim::Bytes free6 = [] {
        cardsim::Bytes t(120, 0x01);
        t[5] = 0x00;
        t[6] = 0x1F;
        return t;
    }();
    struct Case {
        const char* name;
        cardsim::Bytes table;
        int verifies; // VERIFY commands of the scan
        int slot;     // 0: CardIsFull
    };
    cardsim::Bytes noneFree(120, 0x01);
    // Slot 6 passes the password test, but its own byte is not 0x1F. Slot 8 would be free by bytes
    // 7 and 8, yet the search must not go on to it and ends in CardIsFull.
    cardsim::Bytes wrongStatus = noneFree;
    wrongStatus[5] = 0x00;
    wrongStatus[6] = 0x00;
    wrongStatus[7] = 0x00;
    wrongStatus[8] = 0x1F;
    // Seven bytes are just enough for slot 6, whose status is the last byte at index 6. The next
    // table has six, so the password is tried but the status lies past the end and counts as not
    // free.
    cardsim::Bytes shortTable(7, 0x01);
    shortTable[5] = 0x00;
    shortTable[6] = 0x1F;
    cardsim::Bytes cutBeforeStatus(6, 0x00);
    const Case cases[] = {
        {"slot 6 free", free6, 1, 6},
        {"every password changed", noneFree, 0, 0},
        {"found slot not free", wrongStatus, 1, 0},
        {"table of 7 bytes", shortTable, 1, 6},
        {"status byte past the table", cutBeforeStatus, 1, 0},
        {"empty table", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug();
        card->status_table_answer = c.table;
        VUDerK token(reader);
        TokenSession session(&token, L"");
        // Taken after the session is open, so a VERIFY sent while opening it is not counted as
        // part of the scan.
        const int before = card->verify_count;
        if (c.slot == 0)
            EXPECT_THROW(token.getNextKeyId(), CardIsFull);
        else
            EXPECT_EQ(token.getNextKeyId(), c.slot);
        EXPECT_EQ(card->verify_count - before, c.verifies);
    }
}

TEST_F(VUDerKTest, TakenSlotsAreSkipped)
{
    plug();
    auto token = withKey();
    // The table is the card's own here: slot 6 holds a key, slot 8 is next.
    token->createNewKey("second", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw2");
    EXPECT_EQ(keyOf(*token, "second")->id(), 8);
    EXPECT_TRUE(wasSent("80 76 51 08 05 00 08 07 01 09"));
    // A slot whose byte k - 1 says free but whose password was changed is skipped, spending one try.
    card->reference(9)->value = from_hex("01 02 03 04 05 06 07 08");
    auto table = card->status_table();
    table[9] = 0x00;
    card->status_table_answer = table;
    token->createNewKey("third", 1, GOST_R_3410_2001, "1.2.643.2.2.35.3", "", L"pw3");
    EXPECT_EQ(keyOf(*token, "third")->id(), 12);
    EXPECT_EQ(card->reference(9)->tries, cardsim::ZidevUzuzCard::MAX_TRIES - 1);
}

TEST_F(VUDerKTest, KeyInformationFileOf300Bytes)
{
    plug();
    auto token = withKey();
    pcsc_fake::clear_transcript();
    token->connect();
    token->login(L"1234");
    // withKey has already written this record, so the call replaces an existing file. It is made
    // directly here, hence the connect and login before it and the logout after it.
    token->writeKeyInfoFile(FileName(0xC0, 0x06), ByteVector(300, 0x5A));
    token->logout();
    // The create command is 26 bytes long. Asking for 27 makes the comparison below cover the
    // whole command, since an extra byte would show. Its 01 2C is the file size, 300.
    const auto commands = heads(27);
    const auto create =
        std::find(commands.begin(), commands.end(),
                  "00 E0 00 00 15 62 13 80 02 01 2C 82 01 01 83 02 C0 06 86 06 7F FF 7F 7F 7F FF");
    ASSERT_NE(create, commands.end());
    ASSERT_GE(commands.end() - create, 4);
    EXPECT_EQ(create[1].substr(0, 20), "00 44 00 00 02 C0 06");
    // The content goes out in two writes: F0 is 240 bytes at offset 0, then 3C is 60 bytes at
    // offset 240, together 300.
    EXPECT_EQ(create[2].substr(0, 14), "00 D6 00 00 F0");
    EXPECT_EQ(create[3].substr(0, 14), "00 D6 00 F0 3C");
    // The old record was deleted first.
    EXPECT_TRUE(std::find(commands.begin(), create, "00 E4 00 00 02 C0 06") != create);
    EXPECT_EQ(card->app()->child(0xC006)->content, ByteVector(300, 0x5A));
}

TEST_F(VUDerKTest, VerificationThroughTheRootKeys)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    const auto signature = token->sign(*key, {payment}, false).at(0);
    const ByteVector publicKey = token->getPublicKey(*key);
    ASSERT_EQ(publicKey.size(), 64u);

    pcsc_fake::clear_transcript();
    EXPECT_TRUE(
        token->verifySign(payment, signature, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false));
    // The lengths follow from the items: 6E is the 110-byte body, 71 adds three bytes of tag and
    // length, 43 is three bytes plus a 64-byte signature, and 64 is 100 bytes for a 32-byte hash
    // and a 64-byte signature with two bytes in front of each.
    EXPECT_TRUE(wasSent("00 20 00 79 08 34 36 30 32 39 33 38 31"));
    EXPECT_TRUE(wasSent("00 22 C1 B6 03 83 01 7A"));
    EXPECT_TRUE(wasSent("10 2A 90 80 6E 42 13"));
    EXPECT_TRUE(wasSent("00 22 C1 B6 03 83 01 78"));
    EXPECT_TRUE(wasSent("10 2A 00 BE 71 7F 21 6E 42 13"));
    EXPECT_TRUE(wasSent("00 2A 00 AE 43 5F 37 40"));
    EXPECT_TRUE(wasSent("00 2A 00 A8 64 9A 20"));
    // The session ends without restoring the environment: the root check's end is the last command.
    EXPECT_EQ(sent().back(), from_hex("80 52 00 79"));

    auto changed = signature;
    // One flipped bit keeps the length right, so the refusal comes from the card's check. The
    // closing 80 52 command is sent only after a check that passed.
    changed[3] ^= 1;
    pcsc_fake::clear_transcript();
    EXPECT_FALSE(token->verifySign(payment, changed, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false));
    EXPECT_FALSE(wasSent("80 52"));
    EXPECT_FALSE(token->verifySign(ByteVector{'x'}, signature, publicKey, GOST_R_3410_2001,
                                   "1.2.643.2.2.35.1", false));
    EXPECT_THROW(
        token->verifySign(payment, signature, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.0", false),
        Gost3410ECParamsUnsupported);
    expectNothingHeld();
}

TEST_F(VUDerKTest, RootKeysAndCertificateBody)
{
    // Both functions are static, so no card is plugged in. 0x13 is the issuer's length, 19.
    const ByteVector body = VUDerK::getPublicKeyCertificate(ByteVector(64, 0xAB));
    ASSERT_EQ(body.size(), 110u);
    const std::string issuer = "ZidevUzuz CA Issuer";
    ByteVector expected{0x42, 0x13};
    expected.insert(expected.end(), issuer.begin(), issuer.end());
    expected.insert(expected.end(), {0x5F, 0x20, 0x13});
    expected.insert(expected.end(), issuer.begin(), issuer.end());
    expected.insert(expected.end(), {0x5F, 0x49, 0x40});
    expected.insert(expected.end(), 64, 0xAB);
    EXPECT_EQ(body, expected);

    struct Case {
        std::uint8_t code, privateRef, publicRef, passwordRef;
    };
    for (const Case c : {Case{1, 0x7C, 0x02, 0x7B}, Case{2, 0x7A, 0x78, 0x79}, Case{3, 0x7E, 0x04, 0x7D}}) {
        const auto root = VUDerK::getRootKey(c.code);
        EXPECT_EQ(root.privateKeyRef, c.privateRef);
        EXPECT_EQ(root.publicKeyRef, c.publicRef);
        EXPECT_EQ(root.passwordRef, c.passwordRef);
    }
    // Codes 0 and 4 lie just outside the accepted range of 1 to 3.
    EXPECT_THROW(VUDerK::getRootKey(0), Gost3410ECParamsUnknown);
    EXPECT_THROW(VUDerK::getRootKey(4), Gost3410ECParamsUnknown);
}

TEST_F(VUDerKTest, UserCertificatesAreKeptAndListed)
{
    plug();
    auto token = withKey();
    token->createNewKey("second", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"pw2");
    cryptotest::TempDir dir;
    // The engine configuration lets openssl create a key of the GOST type. The certificate belongs
    // to that key rather than to a token key, and the same bytes are stored for both slots.
    const std::string command = "OPENSSL_CONF='" + cryptotest::engineConfig() +
                                "' openssl req -x509 -newkey gost2001 -pkeyopt paramset:A -nodes -days 2 "
                                "-subj /CN=holder -keyout '" +
                                dir.file("key.pem").string() + "' -outform DER -out '" +
                                dir.file("cert.der").string() + "' 2>&1";
    cryptotest::run(command);
    const ByteVector der = cryptotest::readFile(dir.file("cert.der"));

    // The returned id is the slot number in two bytes. The later slot is imported first, so the
    // list below shows that certificates come back by slot and not by time of import.
    EXPECT_EQ(token->importUserCertificate(*keyOf(*token, "second"), der), from_hex("00 08"));
    EXPECT_EQ(token->importUserCertificate(*keyOf(*token, "k"), der), from_hex("00 06"));
    const auto certificates = token->certificateList(1);
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(certificates[0].id(), from_hex("00 06"));
    EXPECT_EQ(certificates[1].id(), from_hex("00 08"));
    EXPECT_EQ(certificates[0].data(), der);

    pcsc_fake::clear_transcript();
    EXPECT_THROW(token->certificateList(2), FunctionNotImplemented);
    EXPECT_TRUE(wasSent("00 20 00 7F")); // refused after logging in
    EXPECT_THROW(token->certificateList(0), FunctionNotImplemented);
    EXPECT_THROW(token->importCertificate(der, 2), FunctionNotImplemented);
    EXPECT_THROW(token->deleteCertificate(from_hex("00 06"), 2), FunctionNotImplemented);

    token->deleteUserCertificate(*keyOf(*token, "k"));
    EXPECT_EQ(card->app()->child(0xC106), nullptr);
    // Deleting a certificate that is already gone is not an error, so callers may repeat the call.
    EXPECT_NO_THROW(token->deleteUserCertificate(*keyOf(*token, "k")));
    ASSERT_EQ(token->certificateList(1).size(), 1u);
    expectNothingHeld();
}

TEST_F(VUDerKTest, DeleteKeyFreesTheSlot)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    // An empty DER sequence is enough, as the test only needs a certificate file that deleteKey
    // has to remove together with the key and its record.
    token->importUserCertificate(*key, ByteVector{0x30, 0x00});
    pcsc_fake::clear_transcript();
    token->deleteKey(*key);
    EXPECT_TRUE(wasSent("00 04 00 00 02 00 06"));
    EXPECT_EQ(card->key_of(6), nullptr);
    EXPECT_EQ(card->app()->child(0xC006), nullptr);
    EXPECT_EQ(card->app()->child(0xC106), nullptr);
    EXPECT_TRUE(token->getKeys().empty());
    // The freed slot is offered again before slot 8.
    token->createNewKey("again", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"pw");
    EXPECT_EQ(keyOf(*token, "again")->id(), 6);
}

TEST_F(VUDerKTest, PinsAndPasswords)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    try {
        token->setPin(L"9999");
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), cardsim::ZidevUzuzCard::MAX_TRIES - 1);
    }
    token->setPin(L"1234");
    EXPECT_THROW(token->setKeyPassword(*key, L"wrong"), InvalidPassword);
    // Zero tries left simulates a blocked key password. The right password is then given, so
    // KeyBlocked comes from the counter and not from a mismatch; the PIN, reference 7F, is treated
    // the same way below.
    card->reference(5)->tries = 0;
    EXPECT_THROW(token->setKeyPassword(*key, L"pw"), KeyBlocked);
    card->reference(0x7F)->tries = 0;
    EXPECT_THROW(token->setPin(L"1234"), PinBlocked);
    expectNothingHeld();
}

TEST_F(VUDerKTest, FirstPinChangeFailures)
{
    plug();
    // Makes the card refuse PUT DATA. The change then fails with code 0, not the card's status,
    // and the driver must still report that no PIN is set.
    card->forced_sw[0xDA] = 0x6A80;
    VUDerK token(reader);
    try {
        token.changePin(L"1234");
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_FALSE(token.hasPinCode());

    // The application DF gone after construction.
    card->forced_sw.erase(0xDA);
    // changePin reports the absent application as CardNotFormatted, while the constructor reports
    // it as FileNotFound.
    card->mf().remove_child(card->app());
    EXPECT_THROW(token.changePin(L"1234"), apdu::CardNotFormatted);
    expectNothingHeld();
}

TEST_F(VUDerKTest, CryptoProApplicationIsNeverLaidOut)
{
    plug();
    VUDerK token(reader);
    EXPECT_THROW(token.createCryptoProContainer(), InvalidTokenCPC);
    EXPECT_FALSE(wasSent("00 E0"));

    // The second card already carries that application. The same driver object continues on the
    // new card, and again no CREATE FILE command may be sent.
    cardsim::ZidevUzuzCard::Options options;
    options.crypto_pro_printer = true;
    plug(std::make_shared<cardsim::ZidevUzuzCard>(options));
    pcsc_fake::clear_transcript();
    EXPECT_THROW(token.createCryptoProContainer(), AlreadyInitializedTokenCPC);
    EXPECT_FALSE(wasSent("00 E0"));
    expectNothingHeld();
}

TEST_F(VUDerKTest, ARepeatingFileWalkEnds)
{
    plug();
    auto token = withKey();
    // The wrapper goes around the card that already holds the key, so the walk has a real first
    // file to repeat. It must end in a DeviceError with code 0 and not loop forever.
    pcsc_fake::insert_card(reader, std::make_shared<RepeatingCard>(card), SCARD_PROTOCOL_T1);
    try {
        token->updateKeysInfo();
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    expectNothingHeld();
}

TEST_F(VUDerKTest, DetectionByReaderName)
{
    plug();
    const auto device = detectDevice(reader, {}, detectionRules().constructors);
    // The cast gives null if detection chose another driver, and the assertion stops the test
    // before the pointer is used.
    ASSERT_NE(std::dynamic_pointer_cast<VUDerK>(device), nullptr);
    EXPECT_EQ(device->cryptoType(), "vuder5");
}

TEST_F(VUDerKTest, OnlyAWholeSignatureIsASignature)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    // The command head names the request that returns the signature. After the helper has run, a
    // plain signing must still give the full 64 bytes.
    expectOnlyWholeSignatures("00 2A 9E 9A", [&] { token->sign(*key, {payment}, false); });
    EXPECT_EQ(token->sign(*key, {payment}, false).at(0).size(), 64u);
}

} // namespace
