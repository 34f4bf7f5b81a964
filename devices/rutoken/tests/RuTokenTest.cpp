/*
 * Drives RuToken through a fake PC/SC reader against a simulated card and judges it by the
 * commands in the transcript, the files left on the card and the exceptions raised. A test usually
 * plugs a card, lets withKey log in and create key "k", clears the transcript and then runs the
 * operation it is about. The card has to be in the reader before a RuToken is built, because the
 * constructor already reads its state and serial. Signatures are also verified with OpenSSL, so
 * that host and card cannot merely agree with each other. Many tests end with expectNothingHeld,
 * since connections and transactions must not outlive an operation.
 */
#include "devices/rutoken/RuToken.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceDetector.h"
#include "devices/hardware/DeviceRules.h"
#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "devices/token/TokenGuards.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/rutoken_ecp_card.h"

namespace
{

using cardsim::from_hex;

const ByteVector payment{'p', 'a', 'y', ' ', '1', '0', '0'};

class RuTokenTest : public AppletTest<cardsim::RutokenEcpCard>
{
  protected:
    // The reader starts without a card, so that each test can plug one with its own options.
    void SetUp() override
    {
        AppletTest::SetUp();
        reader = "Aktiv Rutoken ECP 0";
        pcsc_fake::add_reader(reader);
    }

    // A store logged in with the card's PIN, holding key "k" with the password given.
    std::unique_ptr<RuToken> withKey(std::wstring_view password = L"pw",
                                     const std::string& paramSet = "1.2.643.2.2.35.1")
    {
        // Needs a plugged card. setPin comes first because creating the key writes to the card
        // under that login.
        auto token = std::make_unique<RuToken>(reader);
        token->setPin(L"12345678");
        token->createNewKey("k", 1, GOST_R_3410_2001, paramSet, "", password);
        return token;
    }
    // Returns shared ownership of the record, so it stays valid even if the store drops the key. A
    // missing alias throws instead of dereferencing end().
    static std::shared_ptr<KeyRecord> keyOf(RuToken& token, const std::string& alias)
    {
        const auto keys = token.getKeys();
        const auto found = keys.find(alias);
        if (found == keys.end())
            throw KeyNotFound();
        return found->second;
    }
    cardsim::File* objects(std::uint16_t df) { return card->find({0x1000, 0x1000, df}); }
    // Puts the object straight into the simulated card without an APDU, which makes number k look
    // taken. The kind 0x10 is also the first byte under tag 82 in the object templates expected
    // further down. The directory df must already exist.
    void addObject(std::uint16_t df, std::uint8_t k)
    {
        auto file = std::make_unique<cardsim::File>();
        file->fid = k;
        file->kind = 0x10;
        objects(df)->add(std::move(file));
    }
};

TEST_F(RuTokenTest, IdentityFromStateAndSerial)
{
    plug();
    RuToken token(reader);
    // The id is the last four serial bytes as a decimal number padded to ten digits: 00 00 00 2A
    // gives 0000000042, and FF FF FF FF gives 4294967295 below.
    EXPECT_EQ(token.id(), "0000000042");
    EXPECT_EQ(token.cryptoType(), "rutoken");
    EXPECT_EQ(token.chipType(), "RUTOKEN_ECP");
    EXPECT_EQ(token.package(), 101);
    EXPECT_TRUE(token.hasPinCode());
    // The constructor asks for the state before the serial, so a card that is not initialized is
    // turned away first.
    EXPECT_EQ(heads(5).at(0), "00 CA 01 83 04");
    EXPECT_EQ(heads(5).at(1), "00 CA 01 81 08");

    card->serial = from_hex("FF FF FF FF FF FF FF FF");
    EXPECT_EQ(RuToken(reader).id(), "4294967295");
    // One byte short of the eight that the serial command asks for, so no id may be formed from
    // it.
    card->serial = from_hex("01 02 03 04 05 06 07");
    try {
        RuToken shortSerial(reader);
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    // A refused state value, an answer cut to one byte and an empty answer must all end in the
    // same exception, without reading past the end of the short ones.
    for (const auto& state : {from_hex("18 00 00 00"), from_hex("00"), ByteVector{}}) {
        card->mf().data_objects[0x83] = state;
        EXPECT_THROW(RuToken{reader}, DeviceNotInitialized);
    }
    expectNothingHeld();
    // Building the store reads the card without opening a transaction.
    EXPECT_EQ(pcsc_fake::counters().begins, 0);
}

TEST_F(RuTokenTest, NextKeyIds)
{
    struct Case {
        std::vector<std::uint8_t> present;
        int next; // 0: CardIsFull
    };
    std::vector<std::uint8_t> all;
    for (std::uint8_t k = 3; k <= 31; ++k)
        all.push_back(k);
    // The lowest free number from 3 to 31 is expected, whatever the order of the objects: with 6,
    // 3 and 4 present it is 5, and with 4 and 5 present it is 3. With all 29 numbers taken there
    // is none left.
    const Case cases[] = {{{6, 3, 4}, 5}, {{}, 3}, {{3}, 4}, {{4, 5}, 3}, {all, 0}};
    for (const auto& c : cases) {
        plug();
        for (const auto k : c.present)
            addObject(0x6002, k);
        RuToken token(reader);
        // getNextKeyId is called directly here, so the test opens the session itself. Declared
        // after the token, the session is destroyed before it.
        TokenSession session(&token, L"12345678");
        if (c.next == 0)
            EXPECT_THROW(token.getNextKeyId(), CardIsFull);
        else
            EXPECT_EQ(token.getNextKeyId(), c.next);
    }
}

TEST_F(RuTokenTest, KeyObjectsFromTheirTemplates)
{
    plug();
    // Taking number 3 pushes the new key to 4, so the 00 04 and 84 bytes below prove that the
    // number is computed and not fixed.
    addObject(0x6002, 3);
    auto token = withKey(L"abc", "1.2.643.2.2.35.2");
    const auto k = keyOf(*token, "k");
    EXPECT_EQ(k->id(), 4);
    // In each of the three create commands 83 02 00 04 carries the key number and tag 80 the size:
    // 0x20 = 32 bytes for the first two objects and 0x40 = 64 for the third. The lengths add up as
    // 4 + 4 + 4 + 17 + 8 = 37 = 0x25, plus two header bytes = 0x27.
    EXPECT_TRUE(
        wasSent("00 E0 00 00 27 62 25 80 02 00 20 82 02 10 00 83 02 00 04 86 0F 5F FF 03 03 03 03 00 03 00 "
                "00 00 00 00 00 00 85 06 21 06 01 AA 00 00"));
    EXPECT_TRUE(
        wasSent("00 E0 00 00 27 62 25 80 02 00 20 82 02 10 00 83 02 00 04 86 0F 5F FF 07 07 07 07 00 07 04 "
                "04 04 04 04 00 04 85 06 03 30 00 AA 00 00"));
    EXPECT_TRUE(
        wasSent("00 E0 00 00 27 62 25 80 02 00 40 82 02 10 00 83 02 00 04 86 0F 5F 07 07 07 07 07 00 07 04 "
                "04 04 04 04 00 04 85 06 13 30 00 AA 00 00"));
    EXPECT_TRUE(wasSent("00 46 80 04 40"));
    // The key password: selected by its object, set with the token's template and presented as is.
    EXPECT_TRUE(wasSent("00 A4 08 0C 08 10 00 10 00 60 05 00 04"));
    EXPECT_TRUE(wasSent("00 24 01 00 09 80 02 00 03 A5 03 61 62 63"));
    // The key password's reference is 0x80 plus the key number, so key 4 answers to 84 and the
    // first key of an empty card to 83.
    EXPECT_TRUE(wasSent("00 20 00 84 03 61 62 63"));
    // The key-information file in D0 01.
    EXPECT_TRUE(wasSent("00 E0 00 00 1F 62 1D 80 02"));
    EXPECT_NE(card->find({0xD001, 0xC004}), nullptr);
    for (const std::uint16_t df : {0x6001, 0x6002, 0x6005})
        EXPECT_NE(objects(df)->child(0x0004), nullptr);
    ASSERT_NE(card->key_of(4), nullptr);
    EXPECT_EQ(token->getPublicKey(*k), card->key_of(4)->public_key());

    // A second store knows nothing of the first one's memory, so finding "k" shows that the key
    // can be recovered from the card alone.
    RuToken fresh(reader);
    fresh.setPin(L"12345678");
    fresh.updateKeysInfo();
    EXPECT_EQ(keyOf(fresh, "k")->id(), 4);
    EXPECT_THROW(token->createNewKey("x", 1, GOST_R_3410_2001, "1.2.643.7.1.2.1.1.1", "", L"p"),
                 Gost3410ECParamsUnsupported);
    expectNothingHeld();
}

TEST_F(RuTokenTest, SignaturesVerifyWithOpensslAndOnTheToken)
{
    plug();
    auto token = withKey(L"пароль");
    // The password goes out in Windows-1251, one byte a letter: six letters make Lc 06, where
    // UTF-8 would need twelve bytes.
    EXPECT_TRUE(wasSent("00 20 00 83 06 EF E0 F0 EE EB FC"));
    const auto key = keyOf(*token, "k");
    const std::string pem = publicKeyPem(*token, *key);
    const auto signature = token->rawSign(*key, {payment}, false, {}).at(0);
    EXPECT_TRUE(opensslVerifies(pem, payment, signature));
    EXPECT_FALSE(opensslVerifies(pem, ByteVector{'p', 'a', 'y', ' ', '9'}, signature));

    pkcs9::Attributes attributes;
    attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x11)));
    // The CMS signature covers the DER encoding of the attributes and not the payment, which is
    // why the digest attribute can hold filler bytes here.
    const auto messages = token->cmsSign(*key, {attributes}, false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(opensslVerifies(pem, attributes.derEncoding(),
                                messages[0].signerInfos().at(0).signature(pkcs7::STANDARD)));

    // Without this, commands.at(0) would be a command from creating the key and not the first one
    // of sign.
    pcsc_fake::clear_transcript();
    const auto raw = token->sign(*key, {payment}, false).at(0);
    const auto commands = heads(9);
    // The token's identity read again before the PIN: serial and model data.
    EXPECT_EQ(commands.at(0), "00 CA 01 81 08");
    EXPECT_EQ(commands.at(1), "00 CA 01 89 0C");
    // A logout goes out before the PIN and again at the end, so signing neither relies on an
    // earlier login nor leaves one behind.
    EXPECT_EQ(commands.at(2), "80 40 00 00");
    EXPECT_TRUE(wasSent("00 22 F4 00"));
    // Six bytes of template: 95 01 40 and 84 01 03, the latter naming key 3, the first number
    // given out on an empty card.
    EXPECT_TRUE(wasSent("00 22 41 B6 06 95 01 40 84 01 03"));
    EXPECT_EQ(commands.back(), "80 40 00 00");

    const ByteVector publicKey = token->getPublicKey(*key);
    EXPECT_TRUE(token->verifySign(payment, raw, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false));
    // The data is 0xA9 = 169 bytes long and opens with tag 9A over a 0x20 = 32 byte hash, which
    // leaves 135 bytes after the hash.
    EXPECT_TRUE(wasSent("00 2A 00 A8 A9 9A 20"));
    auto changed = raw;
    // One flipped bit must give false and not an exception, since a signature that does not match
    // is an ordinary answer.
    changed[7] ^= 1;
    EXPECT_FALSE(token->verifySign(payment, changed, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false));
    // A signature long enough to wrap its length byte would smuggle in a public key of its own.
    ByteVector smuggling(256 + 64, 0x00);
    // 320 is 0x140, whose low byte 0x40 reads as 64, the length of a genuine signature. The size
    // therefore has to be checked before it is narrowed to one byte.
    EXPECT_THROW(
        token->verifySign(payment, smuggling, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false),
        std::invalid_argument);
    // 256 is 0x100, whose low byte is 0, so the same check is needed for the public key.
    EXPECT_THROW(
        token->verifySign(payment, raw, ByteVector(256, 1), GOST_R_3410_2001, "1.2.643.2.2.35.1", false),
        std::invalid_argument);
    // A failed command says nothing about the signature, so it must surface as an exception and
    // not as false.
    card->forced_sw[0x2A] = 0x6A80;
    EXPECT_THROW(token->verifySign(payment, raw, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false),
                 DeviceError);
    expectNothingHeld();
}

TEST_F(RuTokenTest, WrongPinsAndPasswords)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    card->pin().tries = 3;
    try {
        token->setPin(L"0000");
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 2);
    }
    EXPECT_EQ(sent().back(), from_hex("80 40 00 00")); // logged out after the failed login
    EXPECT_TRUE(wasSent("00 20 00 02"));
    // The wrong PIN uses up the last try, which is reported as PinBlocked and not as
    // InvalidPassword with 0 tries. The right PIN no longer helps after that.
    card->pin().tries = 1;
    EXPECT_THROW(token->setPin(L"0000"), PinBlocked);
    EXPECT_THROW(token->setPin(L"12345678"), PinBlocked);

    card->pin().tries = 10;
    token->setPin(L"12345678");
    // Key 3 has a try counter separate from the PIN's: the first wrong password takes it from 2 to
    // 1, the second to 0 and KeyBlocked.
    card->local_password(3)->tries = 2;
    try {
        token->setKeyPassword(*key, L"wrong");
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 1);
    }
    EXPECT_THROW(token->setKeyPassword(*key, L"wrong"), KeyBlocked);
    expectNothingHeld();
}

TEST_F(RuTokenTest, ATriesQueryAnsweringSuccessDoesNotLetAWrongPasswordPass)
{
    plug();
    auto token = withKey();
    // The tries query is a verify command without data, and this card answers it with success. The
    // refusal of the PIN itself has to decide the outcome, not the later status.
    card->tries_query_answers_ok = true;
    EXPECT_THROW(token->setPin(L"0000"), InvalidPassword);
    token->setPin(L"12345678");
    EXPECT_THROW(token->setKeyPassword(*keyOf(*token, "k"), L"wrong"), InvalidPassword);
    expectNothingHeld();
}

TEST_F(RuTokenTest, KeyInformationFiles)
{
    cardsim::RutokenEcpCard::Options options;
    // Without the D0 01 directory the first write has to create it: the select fails, the master
    // file 3F 00 is selected as the parent, and only then is the directory created.
    options.with_application_df = false;
    plug(std::make_shared<cardsim::RutokenEcpCard>(options));
    RuToken token(reader);
    token.setPin(L"12345678");
    // writeKeyInfoFile is a per-device step that expects a session to be open already.
    TokenSession session(&token, L"12345678");
    pcsc_fake::clear_transcript();
    token.writeKeyInfoFile(FileName(0xC0, 0x05), ByteVector(300, 0x11));
    const auto commands = heads(14);
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[0], "00 A4 08 0C 02 D0 01");
    EXPECT_EQ(commands[1], "00 A4 00 0C 02 3F 00");
    EXPECT_EQ(heads(40).at(2),
              "00 E0 00 00 1F 62 1D 80 02 00 00 82 02 38 00 83 02 D0 01 86 0F 5B 03 FF 00 03 03 00 FF "
              "00 00 00 00 00 00 00");
    // 01 2C is 300, the size of the record, which is more than one 240-byte piece of
    // writeBinaryData. 82 02 01 00 marks a plain data file, where the directory above has 38 00.
    EXPECT_EQ(heads(40).at(4),
              "00 E0 00 00 1F 62 1D 80 02 01 2C 82 02 01 00 83 02 C0 05 86 0F 5B 03 03 00 03 03 00 03 "
              "00 00 00 00 00 00 00");
    EXPECT_EQ(card->find({0xD001, 0xC005})->content, ByteVector(300, 0x11));

    // A record already there is deleted and created again.
    pcsc_fake::clear_transcript();
    token.writeKeyInfoFile(FileName(0xC0, 0x05), ByteVector(10, 0x22));
    EXPECT_TRUE(wasSent("00 E4 00 00 02 C0 05"));
    EXPECT_FALSE(wasSent("00 A4 00 0C 02 3F 00"));
    // Overwriting in place would have left 290 bytes of the old record behind the new ten.
    EXPECT_EQ(card->find({0xD001, 0xC005})->content, ByteVector(10, 0x22));
}

TEST_F(RuTokenTest, DeleteKeyRemovesEveryObject)
{
    plug();
    auto token = withKey();
    // The temporary record returned by keyOf lives until the end of this statement, so the
    // reference stays valid while the store drops the key.
    token->deleteKey(*keyOf(*token, "k"));
    for (const std::uint16_t df : {0x6001, 0x6002, 0x6005})
        EXPECT_EQ(objects(df)->child(0x0003), nullptr);
    EXPECT_EQ(card->find({0xD001, 0xC003}), nullptr);
    EXPECT_TRUE(token->getKeys().empty());
    expectNothingHeld();
}

TEST_F(RuTokenTest, FaultyFileWalksEnd)
{
    // A card that keeps repeating an entry would trap a walk that only waits for the end of the
    // list, and an id that is too short cannot be read as a file number. Both must stop with a
    // DeviceError of code 0.
    for (const bool repeat : {true, false}) {
        SCOPED_TRACE(repeat ? "repeating" : "short ids");
        plug();
        addObject(0x6002, 3);
        card->repeat_in_walk = repeat;
        card->short_ids_in_walk = !repeat;
        RuToken token(reader);
        token.setPin(L"12345678");
        try {
            token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"pw");
            FAIL() << "accepted";
        } catch (const DeviceError& e) {
            EXPECT_EQ(e.code(), 0);
        }
        expectNothingHeld();
    }
}

TEST_F(RuTokenTest, SelfTest)
{
    struct Case {
        const char* name;
        std::uint8_t p1;
        std::uint16_t sw;
        ByteVector data;
        bool passes;
    };
    // An sw of 0 forces no status, and empty data keeps the card's usual answer. A counter fails
    // when it is not zero (00 00 00 01) and also when it is short, even if its three bytes are
    // zero.
    const Case cases[] = {
        {"all good", 0x00, 0, {}, true},
        {"checksum", 0x22, 0x6F87, {}, false},
        {"data not found", 0x31, 0x6A88, {}, false},
        {"first counter", 0x10, 0, from_hex("00 00 00 01"), false},
        {"second counter short", 0x11, 0, from_hex("00 00 00"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug();
        if (c.sw != 0)
            card->self_test_sw[c.p1] = c.sw;
        else if (!c.data.empty())
            card->self_test_data[c.p1] = c.data;
        RuToken token(reader);
        // Drops the constructor's commands, so that the list below can be compared whole, order
        // included.
        pcsc_fake::clear_transcript();
        EXPECT_EQ(token.validate(), c.passes);
        if (c.passes) {
            EXPECT_EQ(heads(5),
                      (std::vector<std::string>{"80 7E 00 00 04", "80 7E 21 00", "80 7E 22 00", "80 7E 23 00",
                                                "80 7E 31 00 04", "80 7E 10 00 04", "80 7E 11 00 04"}));
        }
    }
    plug();
    // Unlike 6F87 and 6A88, which make validate return false, this status is passed on as an
    // exception.
    card->self_test_sw[0x21] = 0x6A82;
    EXPECT_THROW(RuToken(reader).validate(), apdu::FileNotFound);
    expectNothingHeld();
}

TEST_F(RuTokenTest, LogoutNeverThrows)
{
    plug();
    auto token = withKey();
    // The card now refuses the logout command. The first call runs with nothing connected, the
    // second inside an open transaction, and the latter must still release both the transaction
    // and the connection.
    card->forced_sw[0x40] = 0x6F00;
    EXPECT_NO_THROW(token->logout());
    token->connect();
    token->beginTransaction();
    EXPECT_NO_THROW(token->logout());
    expectNothingHeld();
}

TEST_F(RuTokenTest, CertificatesGoThroughThePkcs11ViewAndAreNotChangedHere)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    pcsc_fake::clear_transcript();
    // The view needs the Rutoken library, which is not found here.
    EXPECT_THROW(token->certificateList(1), Pkcs11LoadError);
    EXPECT_THROW(token->signByCert(X509(), {}, false), Pkcs11LoadError);
    EXPECT_THROW(token->importUserCertificate(*key, from_hex("30 00")), FunctionNotImplemented);
    EXPECT_THROW(token->deleteUserCertificate(*key), FunctionNotImplemented);
    EXPECT_THROW(token->importCertificate(from_hex("30 00"), 2), FunctionNotImplemented);
    EXPECT_THROW(token->deleteCertificate(from_hex("00 03"), 2), FunctionNotImplemented);
    // None of the calls above may reach the card before failing.
    EXPECT_TRUE(sent().empty());
}

TEST_F(RuTokenTest, DetectionOutsideThe20Family)
{
    plug();
    const auto device = detectDevice(reader, {}, detectionRules().constructors);
    ASSERT_NE(std::dynamic_pointer_cast<RuToken>(device), nullptr);
    EXPECT_TRUE(wasSent("00 CA 01 89 0C"));

    cardsim::RutokenEcpCard::Options options;
    options.family_2_0 = true;
    plug(std::make_shared<cardsim::RutokenEcpCard>(options));
    // A 2.0 token is opened through the Rutoken library, which is not found here.
    EXPECT_THROW(detectDevice(reader, {}, detectionRules().constructors), Pkcs11LoadError);
}

} // namespace

// Another token of the family in the reader, with a serial of its own or with a copy of the serial the
// store id shows: the cached PIN never reaches it, and the store forgets the PIN.
TEST_F(RuTokenTest, ACachedPinGoesOnlyToItsOwnToken)
{
    struct Case {
        const char* name;
        cardsim::Bytes serial;
    };
    // 00 00 00 2B is 43 and shows in the id, but 77 77 77 77 00 00 00 2A ends in the same four
    // bytes as the genuine serial and gives the same id. Only a comparison of the full identity
    // tells that card apart.
    const Case cases[] = {{"another serial", from_hex("00 00 00 02 00 00 00 2B")},
                          {"the store id's serial copied", from_hex("77 77 77 77 00 00 00 2A")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the first card with its key alive, so that the very same card can be plugged in
        // again below.
        const auto genuine = plug();
        auto token = withKey();
        cardsim::RutokenEcpCard::Options other;
        other.serial = c.serial;
        pcsc_fake::remove_card(reader);
        plug(std::make_shared<cardsim::RutokenEcpCard>(other));
        if (c.serial.back() == 0x2A)
            EXPECT_EQ(RuToken(reader).id(), token->id());
        pcsc_fake::clear_transcript();

        EXPECT_THROW(token->updateKeysInfo(), DeviceNotFound);
        // The exception type is left open because either keyOf or sign may be the one to fail once
        // the cache is wiped.
        EXPECT_THROW(token->sign(*keyOf(*token, "k"), {payment}, false), std::exception);
        EXPECT_FALSE(wasSent("00 20 00 02")) << "the PIN went to another token";
        EXPECT_FALSE(wasSent("00 20 00 84")) << "a key password went to another token";
        EXPECT_FALSE(token->pinAtHand());
        expectNothingHeld();

        // The genuine token back in the reader: the PIN has to be given again.
        pcsc_fake::remove_card(reader);
        plug(genuine);
        EXPECT_THROW(token->updateKeysInfo(), PinRequired);
        token->setPin(L"12345678");
        EXPECT_NO_THROW(token->updateKeysInfo());
    }
}

// The same token pulled and put back, or reset by another application, is still the store's own.
TEST_F(RuTokenTest, TheSameTokenAfterAResetOrAReinsertionKeepsItsPin)
{
    const auto genuine = plug();
    auto token = withKey();
    // A reset loses the login on the card, so this signature succeeds only if the store presents
    // its cached PIN again.
    pcsc_fake::reset_card(reader);
    EXPECT_NO_THROW(token->sign(*keyOf(*token, "k"), {payment}, false));
    pcsc_fake::remove_card(reader);
    plug(genuine);
    EXPECT_NO_THROW(token->sign(*keyOf(*token, "k"), {payment}, false));
    EXPECT_TRUE(token->pinAtHand());
}

TEST_F(RuTokenTest, OnlyAWholeSignatureIsASignature)
{
    plug();
    auto token = withKey();
    const auto key = keyOf(*token, "k");
    expectOnlyWholeSignatures("00 2A 9E 9A", [&] { token->sign(*key, {payment}, false); });
    // With an undisturbed answer the same call gives the full 64 bytes.
    EXPECT_EQ(token->sign(*key, {payment}, false).at(0).size(), 64u);
}
