/*
 * Runs the JaCarta driver against a simulated card and checks both what the driver returns and
 * what the card then holds. Tests plug a card, open a token by reader name, and often generate a
 * key first; many then look into the card's objects or the transcript of sent commands. Odd states
 * are made by changing the card directly, by replacing it with one that gives fixed answers, or by
 * a fault on a chosen command. Tests that call low-level methods must open the connection and
 * select the applet themselves. Signatures are also checked with OpenSSL, independently of the
 * driver.
 */
#include "devices/jacarta/JaCarta.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceDetector.h"
#include "devices/hardware/DeviceRules.h"
#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "devices/token/TokenGuards.h"
#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/jacarta_card.h"

namespace
{

using cardsim::from_hex;
using cardsim::JaCartaCard;
using namespace jacarta_attributes;

const std::string alias = "Ключ банка 1";
const std::string A = "1.2.643.2.2.35.1";

// The simulated card keys its attributes by its own array type, so the driver's constants are
// converted for lookups.
JaCartaCard::AttributeId id4(const JaCartaAttribute& attribute)
{
    return {attribute[0], attribute[1], attribute[2], attribute[3]};
}

class JaCartaTest : public AppletTest<JaCartaCard>
{
  protected:
    JaCartaTest() { reader = "Token Slot 00 00"; }

    std::shared_ptr<JaCartaCard> plugWith(const JaCartaCard::Options& options)
    {
        return plug(std::make_shared<JaCartaCard>(options));
    }
    // A key generated with a password, and the store that holds it.
    std::shared_ptr<KeyRecord> generate(JaCarta& token, std::wstring_view password = L"пароль")
    {
        // The new key is fetched from the token's list, so the helper also fails if generation did
        // not list it.
        token.createNewKey(alias, 7, GOST_R_3410_2001, A, "jacarta", password);
        return token.getKeys().at(alias);
    }
    // Returns a copy, and an empty one if the attribute is missing; an unknown object id throws
    // instead.
    ByteVector counterOn(std::uint8_t k) { return card->objects.at(k).attributes[id4(ATTR_PASS_COUNTER)]; }
    void setCounter(std::uint8_t k, const ByteVector& value)
    {
        card->objects.at(k).attributes[id4(ATTR_PASS_COUNTER)] = value;
    }
};

// The applet answering one instruction with fixed data.
class FixedAnswerCard : public JaCartaCard
{
  public:
    FixedAnswerCard(std::uint8_t ins, ByteVector answer) : ins_(ins), answer_(std::move(answer)) {}

  protected:
    cardsim::Response process(const cardsim::Command& command) override
    {
        // The status is success, so it is the driver's own check of the data that is tested. Other
        // instructions go to the normal card, which keeps applet selection working.
        if (command.ins == ins_)
            return cardsim::Response{answer_, 0x9000};
        return JaCartaCard::process(command);
    }

  private:
    std::uint8_t ins_;
    ByteVector answer_;
};

TEST_F(JaCartaTest, IdentityAndAppletChecks)
{
    plug();
    JaCarta token(reader);
    EXPECT_EQ(token.id(), "0A1B2C3D4E5F6071");
    EXPECT_EQ(token.cryptoType(), "jacarta");
    EXPECT_EQ(token.chipType(), "JACARTA_GOST");
    EXPECT_EQ(token.package(), 301);
    EXPECT_FALSE(token.hasPinCode());
    // Opening the token must not begin a transaction.
    EXPECT_EQ(pcsc_fake::counters().begins, 0);
    expectNothingHeld();
    // The constructor selects the applet and then asks for its data; these are the first commands
    // sent.
    EXPECT_EQ(heads(4), (std::vector<std::string>{"00 A4 04 00", "80 15 10 00"}));

    // The two flag values differ only in 0x0400: with it the token opens and has a PIN, without it
    // the constructor refuses the card.
    card->forced_flags = 0x0408;
    EXPECT_TRUE(JaCarta(reader).hasPinCode());
    card->forced_flags = 0x0008;
    EXPECT_THROW(JaCarta{reader}, DeviceNotInitialized);
    card->forced_flags.reset();
    // One byte short of the 24 that the constructor accepts. The size is put back before the next
    // case so that only the failed selection, status 6A82, can cause the error there.
    card->applet_data_size = 23;
    EXPECT_THROW(JaCarta{reader}, apdu::CardNotFormatted);
    card->applet_data_size = 24;
    card->forced_sw[0xA4] = 0x6A82;
    EXPECT_THROW(JaCarta{reader}, apdu::CardNotFormatted);
    expectNothingHeld();
}

TEST_F(JaCartaTest, NextKeyIdIsTheSmallestFreeOddId)
{
    plug();
    JaCarta token(reader);
    // The cases cover a gap in the middle, an empty card, no gap, a free first id and a list that
    // is not sorted.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::uint8_t>> cases{
        {{1, 3, 7}, 5}, {{}, 1}, {{1, 3}, 5}, {{3}, 1}, {{7, 1, 3}, 5}};
    for (const auto& [ids, expected] : cases) {
        card->objects.clear();
        for (const auto id : ids)
            card->objects[id].type = 1;
        // Object 5 is there in each case, yet 5 is still the expected answer in three of them, so
        // only private keys may block an id.
        card->objects[5].type = 2; // public keys do not count
        // getNextKeyId sends its command directly, so the connection and the selection are set up
        // by hand.
        TokenConnection connection(&token);
        token.selectApplet();
        EXPECT_EQ(token.getNextKeyId(), expected) << ids.size();
    }
}

TEST_F(JaCartaTest, GeneratedKeySignsVerifiablyAndIsListed)
{
    plug();
    JaCarta token(reader);
    const auto key = generate(token);
    expectNothingHeld();
    EXPECT_EQ(key->id(), 1);
    EXPECT_EQ(key->systemId(), 7);
    EXPECT_EQ(key->algParamsOid(), A);
    ASSERT_NE(card->key_of(1), nullptr);
    EXPECT_EQ(card->objects.at(2).type, 2);
    // Sixteen tries allowed and none failed, as set by changePassword.
    EXPECT_EQ(counterOn(1), from_hex("10 00"));
    EXPECT_EQ(card->objects.at(1).attributes[id4(ATTR_PASS_HASH)].size(), 32u);
    EXPECT_EQ(card->objects.at(1).attributes[id4(ATTR_META_INF)].at(0), 1);

    // A second token has no list of its own yet, so finding the key proves that its record reached
    // the card.
    JaCarta again(reader);
    again.updateKeysInfo();
    EXPECT_EQ(again.getKeys().at(alias)->id(), 1);

    const ByteVector publicKey = token.getPublicKey(*key);
    EXPECT_EQ(publicKey, card->key_of(1)->public_key());
    const std::string pem = publicKeyPem(token, *key);
    const ByteVector data{'p', 'a', 'y', ' ', '1', '0', '0'};
    const auto signature = token.rawSign(*key, {data}, false, {}).at(0);
    EXPECT_TRUE(opensslVerifies(pem, data, signature));
    // The negative case shows that the OpenSSL check can fail, so the success above means
    // something.
    EXPECT_FALSE(opensslVerifies(pem, ByteVector{'p', 'a', 'y', ' ', '9'}, signature));

    // With attributes the signature covers their DER encoding and not the content, so any 32-byte
    // digest will do here.
    pkcs9::Attributes attributes;
    attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x11)));
    const auto messages = token.cmsSign(*key, {attributes}, false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(opensslVerifies(pem, attributes.derEncoding(),
                                messages[0].signerInfos().at(0).signature(pkcs7::STANDARD)));

    // The second key takes the next odd id.
    token.createNewKey("second", 1, GOST_R_3410_2001, "1.2.643.2.2.35.3", "jacarta", L"");
    EXPECT_EQ(token.getKeys().at("second")->id(), 3);
    // Object 4 is the public half of key 3; the last byte, 03, is the end of the parameter set
    // 1.2.643.2.2.35.3.
    EXPECT_EQ(card->objects.at(4).attributes[id4(ATTR_PUBLIC_KEY_OID)],
              from_hex("06 07 2A 85 03 02 02 23 03"));
    expectNothingHeld();
}

TEST_F(JaCartaTest, OnCardVerificationLeavesNoScratchKey)
{
    plug();
    JaCarta token(reader);
    const auto key = generate(token);
    const ByteVector data{'d', 'o', 'c'};
    const auto signature = token.sign(*key, {data}, true).at(0);
    const ByteVector publicKey = token.getPublicKey(*key);
    EXPECT_TRUE(token.verifySign(data, signature, publicKey, GOST_R_3410_2001, A, true));
    // The two objects are the generated pair; a third would be a scratch key left behind.
    EXPECT_EQ(card->objects.size(), 2u);
    auto changed = signature;
    // One flipped bit keeps the length right, so the card must refuse the signature by its value.
    changed[3] ^= 1;
    pcsc_fake::clear_transcript();
    EXPECT_FALSE(token.verifySign(data, changed, publicKey, GOST_R_3410_2001, A, true));
    EXPECT_EQ(card->objects.size(), 2u);
    // The scratch key is written in this order, with its mark last.
    std::vector<std::string> writes;
    // The command is four header bytes, a length byte and a two-byte object id, which puts the
    // attribute id at bytes 7 to 10.
    for (const auto& command : sent())
        if (command.size() > 11 && command[1] == 0x13 && command[2] == 0x30)
            writes.push_back(cardsim::hex_line(ByteVector(command.begin() + 7, command.begin() + 11)));
    EXPECT_EQ(writes, (std::vector<std::string>{"01 10 32 C4", "11 00 00 00", "61 01 00 00", "74 65 6D 70"}));

    // A scratch key left by an interrupted verification is reused, then removed.
    card->objects[200].type = 2;
    card->objects[200].attributes[id4(ATTR_PUBLIC_KEY_IS_TEMP)] = {'t', 'e', 'm', 'p'};
    pcsc_fake::clear_transcript();
    EXPECT_TRUE(token.verifySign(data, signature, publicKey, GOST_R_3410_2001, A, true));
    // The command that creates a public key object must be absent: the marked object 200 was used
    // instead.
    EXPECT_FALSE(wasSent("80 12 20 00"));
    EXPECT_EQ(card->objects.count(200), 0u);
    EXPECT_EQ(card->objects.size(), 2u);

    // Any other failure removes the scratch key too.
    EXPECT_THROW(token.verifySign(data, signature, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.9", true),
                 std::exception);
    EXPECT_EQ(card->objects.size(), 2u);
    expectNothingHeld();
}

TEST_F(JaCartaTest, KeyPasswordCounter)
{
    plug();
    JaCarta token(reader);
    const auto key = generate(token);
    // verifyPassword expects an open session, which the operations of the token would otherwise
    // provide.
    const auto check = [&](std::wstring_view password) {
        TokenSession session(&token);
        token.verifyPassword(*key, password);
    };
    try {
        check(L"wrong");
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 15);
    }
    // The failed try is on the card itself, so it counts for other programs and later sessions
    // too.
    EXPECT_EQ(counterOn(1), from_hex("10 01"));
    check(L"пароль");
    EXPECT_EQ(counterOn(1), from_hex("10 00"));

    setCounter(1, from_hex("10 0F"));
    EXPECT_THROW(check(L"wrong"), KeyBlocked);
    EXPECT_EQ(counterOn(1), from_hex("10 10"));
    // At 10 10 even the right password is refused, and the command that reads the stored hash of
    // object 1 must not have been sent.
    pcsc_fake::clear_transcript();
    EXPECT_THROW(check(L"пароль"), KeyBlocked);
    EXPECT_FALSE(wasSent("80 13 20 00 06 00 01 C1 C1 C1 C1"));

    // A counter of one byte, no counter and no hash each deny access: a key with incomplete
    // password data cannot be opened.
    setCounter(1, from_hex("10"));
    EXPECT_THROW(check(L"пароль"), AccessDenied);
    card->objects.at(1).attributes.erase(id4(ATTR_PASS_COUNTER));
    EXPECT_THROW(check(L"пароль"), AccessDenied);
    setCounter(1, from_hex("10 00"));
    card->objects.at(1).attributes.erase(id4(ATTR_PASS_HASH));
    EXPECT_THROW(check(L"пароль"), AccessDenied);
    expectNothingHeld();
}

TEST_F(JaCartaTest, UserPinTries)
{
    JaCartaCard::Options options;
    options.pin = from_hex("31 32 33 34");
    plugWith(options);
    JaCarta token(reader);
    ASSERT_TRUE(token.hasPinCode());
    // One earlier failure and the one below make two, and the reported 8 then matches a limit of
    // 10.
    card->pin_tries_failed = 1;
    try {
        token.setPin(L"0000");
        ADD_FAILURE() << "a wrong PIN was taken";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 8);
    }
    // The tenth failure blocks the PIN, after which the right one is refused as well.
    card->pin_tries_failed = 9;
    EXPECT_THROW(token.setPin(L"0000"), PinBlocked);
    EXPECT_EQ(card->pin_tries_failed, 10);
    EXPECT_THROW(token.setPin(L"1234"), PinBlocked);
    card->pin_tries_failed = 0;
    token.setPin(L"1234");
    generate(token);
    EXPECT_FALSE(card->user_mode); // every operation ends in the guest mode
    expectNothingHeld();
}

TEST_F(JaCartaTest, PinChange)
{
    plug();
    JaCarta token(reader);
    token.changePin(L"пин1");
    EXPECT_EQ(card->pin, from_hex("EF E8 ED 31")); // Windows-1251
    EXPECT_TRUE(token.hasPinCode());
    generate(token); // logs in with the cached new PIN
    token.changePin(L"5678");
    EXPECT_EQ(card->pin, from_hex("35 36 37 38"));
    // A new token object has no cached PIN, so it must be given the current one before it can
    // change it.
    JaCarta fresh(reader);
    EXPECT_THROW(fresh.changePin(L"9999"), PinRequired);
    // The failure is counted on the card; the right PIN given next brings the count back to 0.
    EXPECT_THROW(fresh.setPin(L"0000"), InvalidPassword);
    EXPECT_EQ(card->pin_tries_failed, 1);
    fresh.setPin(L"5678");
    fresh.changePin(L"9999");
    EXPECT_EQ(card->pin, from_hex("39 39 39 39"));
    EXPECT_EQ(card->pin_tries_failed, 0);
    EXPECT_FALSE(card->user_mode);
    expectNothingHeld();
}

TEST_F(JaCartaTest, AttributesAndShortAnswers)
{
    plug();
    JaCarta token(reader);
    generate(token);
    TokenConnection connection(&token);
    token.selectApplet();
    // Object 1 is the private key and has no public key data. That is an empty value in both
    // modes, whereas the missing object 9 is an error unless errors are ignored.
    EXPECT_TRUE(token.readAttribute(1, ATTR_PUBLIC_KEY_DATA, false).empty());
    EXPECT_TRUE(token.readAttribute(1, ATTR_PUBLIC_KEY_DATA, true).empty());
    EXPECT_TRUE(token.readAttribute(9, ATTR_META_INF, true).empty());
    EXPECT_THROW(token.readAttribute(9, ATTR_META_INF, false), DeviceError);
    EXPECT_NO_THROW(token.deleteObject(9, true));
    EXPECT_THROW(token.deleteObject(9, false), DeviceError);

    // Eight bytes are the least that holds the six echoed bytes and the length, so 1 to 7 must
    // fail. An answer of no bytes is left out because it means there is no value.
    for (std::size_t n = 1; n <= 7; ++n) {
        plug(std::make_shared<FixedAnswerCard>(0x13, ByteVector(n, 0x00)));
        TokenConnection again(&token);
        token.selectApplet();
        try {
            token.readAttribute(1, ATTR_META_INF, false);
            ADD_FAILURE() << n << " bytes were read";
        } catch (const DeviceError& e) {
            // Code 0 shows that the driver found the answer too short, since the card itself
            // reported success.
            EXPECT_EQ(e.code(), 0) << n;
        }
        EXPECT_TRUE(token.readAttribute(1, ATTR_META_INF, true).empty());
    }
    // The first list is too short for its header, the second announces two entries but has 6 of
    // the 9 bytes needed, and the third has 5 of 6.
    for (const auto& list : {from_hex("00 00"), from_hex("00 00 02 00 01 01"), from_hex("00 00 01 00 01")}) {
        plug(std::make_shared<FixedAnswerCard>(0x11, list));
        TokenConnection again(&token);
        token.selectApplet();
        try {
            token.getObjectsIds(1, std::nullopt);
            ADD_FAILURE() << "a short list was read";
        } catch (const DeviceError& e) {
            EXPECT_EQ(e.code(), 0);
        }
    }
}

TEST_F(JaCartaTest, ACardNumberingOtherwiseFailsGeneration)
{
    JaCartaCard::Options options;
    // On an empty card the driver expects the new key at id 1, but this card puts it at 253.
    options.numbers_from_top = true;
    plugWith(options);
    JaCarta token(reader);
    try {
        generate(token);
        ADD_FAILURE() << "a key at an unexpected id was taken";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_EQ(card->objects.count(253), 1u); // the card's objects stay, without a key record
    // The failure comes before a record is written, so the key must not be listed.
    EXPECT_TRUE(token.getKeys().empty());
    expectNothingHeld();
}

TEST_F(JaCartaTest, AnEmptySignatureIsAFailure)
{
    plug();
    JaCarta token(reader);
    const auto key = generate(token);
    auto silent = std::make_shared<FixedAnswerCard>(0x14, ByteVector{});
    // The key's objects move to the new card, so the password check still succeeds and only the
    // signing answer is empty.
    silent->objects = std::move(card->objects);
    plug(silent);
    try {
        token.sign(*key, {{1, 2, 3}}, false);
        ADD_FAILURE() << "an empty signature was taken";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    expectNothingHeld();
}

TEST_F(JaCartaTest, DeleteKeyRemovesBothObjects)
{
    plug();
    JaCarta token(reader);
    const auto key = generate(token);
    token.deleteKey(*key);
    // Both halves must go: the private key at 1 and the public key at 2.
    EXPECT_TRUE(card->objects.empty());
    EXPECT_TRUE(token.getKeys().empty());
    // The cached password goes with the key, so a later key of the same name cannot pick it up.
    EXPECT_THROW(token.getCachedPassword(alias).view(), PasswordRequired);
    expectNothingHeld();
}

TEST_F(JaCartaTest, CardPulledDuringTheKeyList)
{
    plug();
    JaCarta token(reader);
    generate(token);
    // The card vanishes at an attribute read, where the key list ignores ordinary errors; the
    // removal must still come out as an exception.
    pcsc_fake::fault_on_command(from_hex("80 13 20 00"), pcsc_fake::remove_fault());
    EXPECT_THROW(token.updateKeysInfo(), DeviceNotFound);
    // The exception must not leave the reader locked by a transaction.
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(JaCartaTest, SelfTest)
{
    plug();
    JaCarta token(reader);
    EXPECT_TRUE(token.validate());
    // These are the P1 values of the four tests. Altering one at a time shows that each can make
    // validate return false by itself.
    for (const std::uint8_t p1 : {0x10, 0x30, 0x40, 0x50}) {
        card->altered_self_test = p1;
        EXPECT_FALSE(token.validate()) << int{p1};
    }
    card->altered_self_test.reset();
    // The card is removed during the third test, which must throw and not be reported as a failed
    // self test.
    pcsc_fake::fault_on_command(from_hex("80 18 40 00"), pcsc_fake::remove_fault());
    EXPECT_THROW(token.validate(), DeviceNotFound);
    expectNothingHeld();
}

TEST_F(JaCartaTest, CertificatesAreNotKept)
{
    plug();
    JaCarta token(reader);
    pcsc_fake::clear_transcript();
    EXPECT_THROW(token.certificateList(0), FunctionNotImplemented);
    EXPECT_THROW(token.importCertificate({}, 2), FunctionNotImplemented);
    EXPECT_THROW(token.writeKeyInfoFile(FileName(0xC0, 0x01), {}), FunctionNotImplemented);
    // The refusals come from the driver itself, before any command goes to the card.
    EXPECT_TRUE(sent().empty());
}

TEST_F(JaCartaTest, DetectionOpensJaCartaWhenTheOtherClassesFail)
{
    plug();
    const auto device = detectDevice(reader, {}, detectionRules().constructors);
    // Detection returns a general device pointer; the cast shows which class was chosen.
    ASSERT_NE(std::dynamic_pointer_cast<JaCarta>(device), nullptr);
    EXPECT_EQ(device->cryptoType(), "jacarta");
}

// An alias whose record the card could not hand back (the 255-byte answer holds 245 value bytes: the
// key id, 11 bytes of record and 233 of alias) is refused before anything is written; a record that
// cannot be read back, written by other software, leaves out only its own key.
TEST_F(JaCartaTest, AnAliasTooLongToReadBackIsRefused)
{
    plug();
    JaCarta token(reader);
    generate(token);
    const auto objects = card->objects.size();
    pcsc_fake::clear_transcript();
    // 1 + 11 + 234 = 246 bytes, one more than can be read back.
    EXPECT_THROW(token.createNewKey(std::string(234, 'a'), 1, GOST_R_3410_2001, A, "jacarta", L"pw"),
                 std::invalid_argument);
    EXPECT_EQ(card->objects.size(), objects);
    EXPECT_FALSE(wasSent("80 11 20 00")) << "a key was generated";
    expectNothingHeld();

    // 1 + 11 + 233 = 245 bytes, exactly the limit. The list is read again from the card to show
    // that such a record does come back whole.
    const std::string longest(233, 'b');
    token.createNewKey(longest, 1, GOST_R_3410_2001, A, "jacarta", L"pw");
    token.updateKeysInfo();
    EXPECT_EQ(token.getKeys().count(longest), 1u);
    // Renaming must meet the same limit, and the refused name must leave the old record readable.
    EXPECT_THROW(token.changeKeyAlias(*token.getKeys().at(alias), std::string(234, 'c')), std::invalid_argument);
    token.updateKeysInfo();
    EXPECT_EQ(token.getKeys().size(), 2u);
    EXPECT_EQ(token.getKeys().count(alias), 1u);

    // Another program's record of 246 bytes on the first key: the second key is still listed.
    auto& record = card->objects.at(1).attributes[id4(ATTR_META_INF)];
    // With the echo, the length and the status word this value would need 256 bytes, so its read
    // fails, the driver takes it as empty and skips that key.
    record.resize(246, 'x');
    EXPECT_NO_THROW(token.updateKeysInfo());
    EXPECT_EQ(token.getKeys().size(), 1u);
    EXPECT_EQ(token.getKeys().count(longest), 1u);
    expectNothingHeld();
}

TEST_F(JaCartaTest, OnlyAWholeSignatureIsASignature)
{
    plug();
    JaCarta token(reader);
    const auto key = generate(token);
    expectOnlyWholeSignatures("80 14 10 00", [&] { token.sign(*key, {{1, 2, 3}}, false); });
    // A GOST R 34.10-2001 signature is two 32-byte numbers, hence 64 bytes.
    EXPECT_EQ(token.sign(*key, {{1, 2, 3}}, false).at(0).size(), 64u);
}

} // namespace
