/*
 * Runs the Pelmo2Key driver against a simulated applet through its whole life: recognising the
 * chip and reader, making keys, signing and verifying, passwords and PIN, and deletion. A test
 * usually plugs a card, builds a token, makes a key and then compares three views: what the token
 * reports, the files on the card and the commands in the transcript. Small subclasses of the
 * simulated card answer single commands wrongly on purpose and leave the rest to the base class.
 * After most steps, failed ones too, expectNothingHeld() checks that each transaction begun was
 * also ended.
 */
#include "devices/pelmo2key/Pelmo2Key.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceDetector.h"
#include "devices/hardware/DeviceRules.h"
#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "devices/token/TokenGuards.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <functional>

namespace
{

using cardsim::from_hex;
using Pelmo2KeyTest = AppletTest<>;

// Not ASCII, so finding it again from a fresh store shows that the alias survives the way to the
// card and back.
const std::string cyrillicAlias = "Ключ банка 1";

// The applet answering PSO with a fixed signature.
class FixedSignatureCard : public cardsim::Pelmo2KeyCard
{
  protected:
    // Four distinct bytes instead of a real signature make the byte order of the result readable
    // in a test.
    cardsim::Response process(const cardsim::Command& command) override
    {
        if (command.ins == 0x2A)
            return cardsim::Response{from_hex("A1 A2 B1 B2"), 0x9000};
        return Pelmo2KeyCard::process(command);
    }
};

// An applet whose file walk never ends: it lists its first file again and again.
class RepeatingCard : public cardsim::Pelmo2KeyCard
{
  protected:
    // P2 06 without data asks for the next file; it is answered as P2 04, the first file, so the
    // walk never advances.
    cardsim::Response process(const cardsim::Command& command) override
    {
        if (command.ins == 0xA4 && command.p1 == 0x00 && command.p2 == 0x06 && command.data.empty())
            return Pelmo2KeyCard::process(cardsim::Command{0x00, 0xA4, 0x00, 0x04, {}, std::nullopt});
        return Pelmo2KeyCard::process(command);
    }
};

// Whole lines are compared, so the literal must have as many bytes as heads() was asked for.
long countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

// Picks the key by alias; other keys may be present. A missing alias is an exception, which lets
// callers use it as a check. The shared pointer stays usable after the token's list changes.
std::shared_ptr<KeyRecord> onlyKey(Pelmo2Key& token, const std::string& alias)
{
    const auto keys = token.getKeys();
    const auto found = keys.find(alias);
    if (found == keys.end())
        throw KeyNotFound();
    return found->second;
}

TEST_F(Pelmo2KeyTest, IdentityFromSerialAndChip)
{
    plug();
    card->serial = from_hex("01 02 03 04 05 06 07 08");
    Pelmo2Key token(reader);
    // The id is the first seven of the eight serial bytes; the last, 08, is not in it.
    EXPECT_EQ(token.id(), "01020304050607");
    EXPECT_EQ(token.cryptoType(), "pelmo2key");
    EXPECT_EQ(token.chipType(), "ST19");
    EXPECT_EQ(token.package(), 3);
    // Without a PIN on the card there is nothing to enter, so the PIN counts as set.
    EXPECT_FALSE(token.hasPinCode());
    EXPECT_TRUE(token.isPinSet());
    expectNothingHeld();
    EXPECT_EQ(pcsc_fake::counters().begins, 0); // construction needs no transaction

    reader = "Rutoken Magistra 0";
    pcsc_fake::add_reader(reader);
    plug(card);
    // In this reader the id has another byte order: 01 to 05 come reversed, then 06 and 07
    // reversed, and 08 is again left out.
    EXPECT_EQ(Pelmo2Key(reader).id(), "05040302010706");
}

TEST_F(Pelmo2KeyTest, PackagesByReaderAndChip)
{
    struct Case {
        const char* reader;
        const char* chip;
        PACKAGE package; // 0: UnknownDevice
    };
    // Reader names match whatever their case. ST19xx still counts as ST19, while ST2 is too short
    // for ST23. A generic reader is judged by the chip alone, 11 or 14, and the Rutoken Magistra
    // takes even a chip that other readers refuse. "my pelmo2key" lacks the maker's name and gets
    // nothing for JCOP.
    const Case cases[] = {
        {"Feitian SCR301 0", "ST23", 2}, {"FEITIAN scr301", "ST19xx", 1}, {"FT SCR2000 1", "ST23", 2},
        {"Generic Reader", "ST19", 11},  {"Generic Reader", "ST23", 14},  {"Rutoken Magistra 0", "JCOP", 1},
        {"Orvex iToken 2", "ST23", 4},   {"ORVEX PELMO2KEY", "ST19", 3},  {"my pelmo2key", "JCOP", 0},
        {"Generic Reader", "JCOP", 0},   {"Feitian SCR301", "ST2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " " + c.chip);
        pcsc_fake::reset();
        reader = c.reader;
        pcsc_fake::add_reader(reader);
        cardsim::Pelmo2KeyCard::Options options;
        options.chip = c.chip;
        plug(std::make_shared<cardsim::Pelmo2KeyCard>(options));
        // The braces are needed: as a statement of its own, Pelmo2Key(reader) would declare a
        // variable named reader instead of building a token.
        if (c.package == 0)
            EXPECT_THROW(Pelmo2Key{reader}, UnknownDevice);
        else
            EXPECT_EQ(Pelmo2Key(reader).package(), c.package);
    }
}

TEST_F(Pelmo2KeyTest, InitialisationAndSerialEdges)
{
    cardsim::Pelmo2KeyCard::Options blank;
    blank.initialised = false;
    plug(std::make_shared<cardsim::Pelmo2KeyCard>(blank));
    EXPECT_THROW(Pelmo2Key{reader}, DeviceNotInitialized);
    expectNothingHeld();

    // Only the copy of the first document: still the applet.
    auto copy = std::make_unique<cardsim::File>();
    copy->fid = 0xA002;
    card->app()->add(std::move(copy));
    EXPECT_NO_THROW(Pelmo2Key{reader});

    // Not-ready answers are retried: three here, then the serial.
    card->serial_retries = 3;
    pcsc_fake::clear_transcript();
    EXPECT_EQ(Pelmo2Key(reader).id(), "0123456789ABCD");
    // Three not-ready answers and the one with the serial make four identical commands.
    EXPECT_EQ(countOf(heads(4), "80 FE 06 00"), 4);

    // Ten not-ready answers: four bytes where seven are read.
    card->serial_retries = 10;
    try {
        Pelmo2Key token(reader);
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        // Code 0 rather than a status word: the card's answer was taken, but it is too short.
        EXPECT_EQ(e.code(), 0);
    }
    // Six bytes, one short of what the id needs.
    card->serial = from_hex("01 02 03 04 05 06");
    EXPECT_THROW(Pelmo2Key{reader}, DeviceError);
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, GeneratedKeyIsListedAndSignsVerifiably)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey(cyrillicAlias, 5, GOST_R_3410_2001, "1.2.643.2.2.35.1", "pelmo2key", L"пароль");
    expectNothingHeld();
    const auto key = onlyKey(token, cyrillicAlias);
    // A key takes a pair of numbers: its password object is the odd one, 0001, and the key itself
    // the even one, 0002, which is also its id. The record is named after the id, C002.
    EXPECT_EQ(key->id(), 2);
    EXPECT_EQ(key->systemId(), 5);
    EXPECT_EQ(key->algParamsOid(), "1.2.643.2.2.35.1");
    ASSERT_NE(card->key_of(2), nullptr);
    // The generation is fed 32 bytes from the host, and they must not be all zero.
    EXPECT_EQ(card->last_seed.size(), 32u);
    EXPECT_NE(card->last_seed, ByteVector(32, 0));
    // Ties the key object to its password: the value is the key's own number.
    EXPECT_EQ(card->find({0xD001, 0x0002})->a5(0x8E)->value, from_hex("02"));
    EXPECT_NE(card->find({0xD001, 0xC002}), nullptr);

    // A fresh store finds the key on the card.
    Pelmo2Key again(reader);
    again.updateKeysInfo();
    EXPECT_EQ(onlyKey(again, cyrillicAlias)->id(), 2);

    const std::string pem = publicKeyPem(token, *key);
    const ByteVector data{'p', 'a', 'y', ' ', '1', '0', '0'};
    // rawSign() gives the byte order OpenSSL reads, while sign() further down gives the one
    // verifySign() takes.
    const auto signature = token.rawSign(*key, {data}, false, {}).at(0);
    EXPECT_TRUE(opensslVerifies(pem, data, signature));
    // Guards the check itself: a verifier that accepts everything would fail here.
    EXPECT_FALSE(opensslVerifies(pem, ByteVector{'p', 'a', 'y', ' ', '9', '0', '0'}, signature));

    // The digest is filler. What is signed is the encoding of the attributes, so that encoding,
    // not the message, goes to OpenSSL.
    pkcs9::Attributes attributes;
    attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
    attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(32, 0x11)));
    const auto messages = token.cmsSign(*key, {attributes}, false);
    ASSERT_EQ(messages.size(), 1u);
    const auto cmsSignature = messages[0].signerInfos().at(0).signature(pkcs7::STANDARD);
    EXPECT_TRUE(opensslVerifies(pem, attributes.derEncoding(), cmsSignature));

    // The device checks signatures too: its own, and refuses a changed one.
    const auto raw = token.sign(*key, {data}, false).at(0);
    const ByteVector publicKey = token.getPublicKey(*key);
    EXPECT_TRUE(token.verifySign(data, raw, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false));
    auto changed = raw;
    // One changed bit is enough for the device to refuse.
    changed[5] ^= 1;
    EXPECT_FALSE(token.verifySign(data, changed, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.1", false));
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, SignHashByteOrders)
{
    plug(std::make_shared<FixedSignatureCard>());
    Pelmo2Key token(reader);
    // signHash() is called here without the steps sign() takes around it, so the test opens and
    // closes the connection itself.
    token.connect();
    pcsc_fake::clear_transcript();
    ByteVector hash;
    for (std::uint8_t b = 1; b <= 0x20; ++b)
        hash.push_back(b);
    // The two bytes of each pair change places and the pairs stay in order: A1 A2 B1 B2 becomes A2
    // A1 B2 B1. Reversing the whole answer would give B2 B1 A2 A1.
    EXPECT_EQ(token.signHash(KeyRecord(), hash, GOST_R_3410_2001), from_hex("A2 A1 B2 B1"));
    // The hash, in contrast, is reversed as a whole: 01 to 20 goes out as 20 to 01.
    ByteVector reversed(hash.rbegin(), hash.rend());
    ByteVector expected = from_hex("00 2A 9E 9A 20");
    expected.insert(expected.end(), reversed.begin(), reversed.end());
    EXPECT_EQ(sent().at(0), expected);
    token.disconnect();
}

TEST_F(Pelmo2KeyTest, NextKeyIdsAndAFullCard)
{
    plug();
    // Numbers 1 to 4 are taken, so the next pair is 5 for the password and 6 for the key.
    for (const std::uint16_t fid : {0x0001, 0x0002, 0x0003, 0x0004}) {
        auto file = std::make_unique<cardsim::File>();
        file->fid = fid;
        file->kind = cardsim::File::KIND_OBJECT;
        card->app()->add(std::move(file));
    }
    Pelmo2Key token(reader);
    token.createNewKey("six", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"p");
    EXPECT_EQ(onlyKey(token, "six")->id(), 6);
    EXPECT_NE(card->find({0xD001, 0x0005}), nullptr);

    // Fills 7 to 122, which leaves 123 and 124 as the next pair. The password object 123, 00 7B,
    // is still made, but key 124 is refused.
    for (std::uint16_t fid = 7; fid <= 122; ++fid) {
        auto file = std::make_unique<cardsim::File>();
        file->fid = fid;
        file->kind = cardsim::File::KIND_OBJECT;
        card->app()->add(std::move(file));
    }
    EXPECT_THROW(token.createNewKey("full", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"p"), CardIsFull);
    EXPECT_NE(card->find({0xD001, 0x007B}), nullptr); // the password file of 124 stays
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, KeyGenerationRefusals)
{
    plug();
    Pelmo2Key token(reader);
    EXPECT_THROW(token.createNewKey("a", 1, GOST_R_3410_2012_256, "1.2.643.7.1.2.1.1.1", "", L"p"),
                 UnsupportedAlgorithm);
    // The algorithm is right this time, but the parameter set belongs to another one.
    EXPECT_THROW(token.createNewKey("a", 1, GOST_R_3410_2001, "1.2.643.7.1.2.1.1.1", "", L"p"),
                 Gost3410ECParamsUnsupported);
    // Both refusals come before the card is changed; not even the password object was made.
    EXPECT_EQ(card->find({0xD001, 0x0001}), nullptr);

    // The card is pulled while it generates: reported as gone, not as a full card.
    pcsc_fake::fault_on_command(from_hex("00 46 02 00"), pcsc_fake::remove_fault());
    EXPECT_THROW(token.createNewKey("a", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"p"), DeviceNotFound);
    plug(card);
    // The second removal strikes earlier, at a CREATE with a template of 23 hex, 35 bytes.
    pcsc_fake::fault_on_command(from_hex("00 E0 00 00 23"), pcsc_fake::remove_fault());
    EXPECT_THROW(token.createNewKey("a", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"p"), DeviceNotFound);
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(Pelmo2KeyTest, PasswordsAndTries)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"right");
    const auto key = onlyKey(token, "k");
    // Reference 1 is the password object of key 2, the first key made.
    card->reference(1)->tries = 3;
    try {
        token.setKeyPassword(*key, L"wrong");
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        // The exception carries the tries left after this one: three before, two now.
        EXPECT_EQ(e.tries(), 2);
    }
    // The wrong password has also displaced the one remembered from making the key, so signing
    // asks for it again.
    EXPECT_THROW(token.sign(*key, {{1}}, false), PasswordRequired);
    card->reference(1)->tries = 1;
    // The last try used up is reported as blocked at once, not as a wrong password; after that the
    // right one fails as well.
    EXPECT_THROW(token.setKeyPassword(*key, L"wrong"), KeyBlocked);
    EXPECT_THROW(token.setKeyPassword(*key, L"right"), KeyBlocked);
    expectNothingHeld();

    // The PIN: set it, then a wrong one and a blocked one.
    token.changePin(L"1111");
    EXPECT_TRUE(token.hasPinCode());
    card->reference(0x7F)->tries = 1;
    EXPECT_THROW(token.setPin(L"2222"), PinBlocked);
    // After the failed attempt the store no longer holds the PIN from changePin() and has to ask
    // for it.
    EXPECT_THROW(token.updateKeysInfo(), PinRequired);
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, FirstPinChangeRewritesTheKeyFiles)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    // With no PIN on the card, the record's access bytes are 00 where 7F will stand later.
    EXPECT_EQ(card->find({0xD001, 0xC002})->sa, from_hex("00 FF 00 00 00 FF"));
    pcsc_fake::clear_transcript();
    token.changePin(L"1234");
    // The first PIN makes a new object, 83 02 00 7F, on which the files can then depend.
    EXPECT_TRUE(wasSent("00 E0 00 00 23 62 21 82 01 11 83 02 00 7F 86 07 00 FF 7F 00 00 7F FF"));
    EXPECT_EQ(card->find({0xD001, 0xC002})->sa, from_hex("7F FF 7F 7F 7F FF"));
    EXPECT_EQ(std::wstring(token.getCachedPin().view()), L"1234");
    EXPECT_NO_THROW(onlyKey(token, "k"));

    pcsc_fake::clear_transcript();
    token.changePin(L"5678");
    // The files depend on the PIN's reference, not on its value, so a later change is a single
    // command and leaves them alone.
    EXPECT_FALSE(wasSent("00 E0"));
    EXPECT_EQ(countOf(heads(4), "00 24 01 7F"), 1);
    // A fresh store has nothing remembered, so only the card can accept the new PIN here.
    Pelmo2Key fresh(reader);
    EXPECT_TRUE(fresh.hasPinCode());
    EXPECT_NO_THROW(fresh.setPin(L"5678"));
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, DeleteKeyRemovesItsFiles)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    token.deleteKey(*onlyKey(token, "k"));
    EXPECT_TRUE(token.getKeys().empty());
    // The password object, the key and its record all go, and the remembered password goes with
    // them.
    for (const std::uint16_t fid : {0x0001, 0x0002, 0xC002})
        EXPECT_EQ(card->find({0xD001, fid}), nullptr);
    EXPECT_THROW(token.getCachedPassword("k"), PasswordRequired);
}

TEST_F(Pelmo2KeyTest, VerifyReusesAStoredPublicKey)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    const auto key = onlyKey(token, "k");
    const ByteVector data{'d'};
    const auto signature = token.sign(*key, {data}, false).at(0);
    const auto publicKey = token.getPublicKey(*key);
    EXPECT_TRUE(token.verifySign(data, signature, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.2", false));
    // Both slots now exist; put the key into 00 7E only and something else into 00 7D.
    card->find({0xD001, 0x007E})->content = publicKey;
    // Bytes that cannot equal the key, so the search has to go on to the second slot.
    card->find({0xD001, 0x007D})->content = ByteVector(64, 0x01);
    pcsc_fake::clear_transcript();
    EXPECT_TRUE(token.verifySign(data, signature, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.2", false));
    // 00 24 01 00 would store the key again; instead the slot that already holds it, 7E, is
    // selected.
    EXPECT_FALSE(wasSent("00 24 01 00"));
    EXPECT_TRUE(wasSent("00 22 C1 B6 03 83 01 7E"));
    // A signature made with the test hash set verifies only with the flag that chose it.
    const auto testSigned = token.sign(*key, {data}, true).at(0);
    EXPECT_TRUE(token.verifySign(data, testSigned, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.2", true));
    EXPECT_FALSE(token.verifySign(data, testSigned, publicKey, GOST_R_3410_2001, "1.2.643.2.2.35.2", false));
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, ARepeatingFileWalkEnds)
{
    plug(std::make_shared<RepeatingCard>());
    Pelmo2Key token(reader);
    try {
        token.updateKeysInfo();
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        EXPECT_EQ(e.code(), 0);
    }
    // Making a key walks the files too, to find a free number, and must not hang either.
    EXPECT_THROW(token.createNewKey("a", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"p"), DeviceError);
    expectNothingHeld();
}

TEST_F(Pelmo2KeyTest, CertificatesAreNotKept)
{
    plug();
    Pelmo2Key token(reader);
    pcsc_fake::clear_transcript();
    // An empty record will do, since each operation must refuse before it looks at its arguments.
    const KeyRecord key;
    const std::vector<std::function<void()>> operations{
        [&] { token.certificateList(1); },
        [&] { token.importUserCertificate(key, {}); },
        [&] { token.deleteUserCertificate(key); },
        [&] { token.importCertificate({}, 1); },
        [&] { token.deleteCertificate({}, 1); },
        [&] { token.signByCert(X509(), {}, false); },
        [&] { token.findKeyByCertificate({}, true); },
        [&] { token.findCertificateByKey(key); },
    };
    for (const auto& operation : operations)
        EXPECT_THROW(operation(), FunctionNotImplemented);
    // The refusals cost no traffic: nothing reaches the card after construction.
    EXPECT_TRUE(sent().empty());
}

} // namespace

namespace
{

// An applet listing ever new files: more than a DF can hold.
class EndlessCard : public cardsim::Pelmo2KeyCard
{
  protected:
    // P2 bit 02 is set when the next file is asked for, 06, and clear for the first, 04, so the
    // walk starts normally and then never ends. The ids keep changing, 10 01, 10 02, up to 10 FF
    // and then 11 00, so a check for repeated files cannot stop it; only a limit on their number
    // can.
    cardsim::Response process(const cardsim::Command& command) override
    {
        if (command.ins == 0xA4 && command.p1 == 0x00 && command.data.empty() && (command.p2 & 0x02) != 0) {
            ++listed_;
            auto fcp = from_hex("62 07 82 01 11 83 02");
            fcp.push_back(static_cast<std::uint8_t>(0x10 + (listed_ >> 8)));
            fcp.push_back(static_cast<std::uint8_t>(listed_));
            return cardsim::Response{fcp, 0x9000};
        }
        return Pelmo2KeyCard::process(command);
    }

  private:
    int listed_ = 0;
};

TEST_F(Pelmo2KeyTest, DetectionOpensTheDriversByReaderName)
{
    plug();
    EXPECT_NE(std::dynamic_pointer_cast<Pelmo2Key>(detectDevice(reader, {}, detectionRules().constructors)),
              nullptr);

    // A generic reader whose card is not the applet goes on to the ATR, which nothing claims.
    reader = "Castles EZ100 reader";
    pcsc_fake::add_reader(reader);
    cardsim::Pelmo2KeyCard::Options blank;
    blank.initialised = false;
    plug(std::make_shared<cardsim::Pelmo2KeyCard>(blank));
    EXPECT_THROW(detectDevice(reader, {}, detectionRules().constructors), UnknownDevice);
    // So does one whose serial answer is too short to read.
    plug();
    card->serial = from_hex("01 02 03");
    // With a generic reader the driver's failure only means that the card is something else, so
    // detection goes on.
    EXPECT_THROW(detectDevice(reader, {}, detectionRules().constructors), UnknownDevice);
    // In the maker's own reader that failure is final.
    reader = "Orvex iToken 1";
    pcsc_fake::add_reader(reader);
    // The same card with the short serial, so only the reader's name makes the difference.
    plug(card);
    EXPECT_THROW(detectDevice(reader, {}, detectionRules().constructors), DeviceError);

    reader = "ORVEX Vizorel 00 00";
    pcsc_fake::add_reader(reader);
    plug();
    const auto device = detectDevice(reader, {}, detectionRules().constructors);
    // The card is the same kind as before; here the reader's name decides which device is made.
    EXPECT_EQ(device->cryptoType(), "vizorel_1");
    EXPECT_EQ(std::dynamic_pointer_cast<HardwareDevice>(device)->package(), 5);
}

TEST_F(Pelmo2KeyTest, BadRecordsAndEndlessDirectories)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey("good", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    auto bad = std::make_unique<cardsim::File>();
    // Named like the record of key 4, but three bytes are too few to be one. It must be skipped
    // without losing the good key.
    bad->fid = 0xC004;
    bad->content = from_hex("01 02 03");
    bad->size = 3;
    card->app()->add(std::move(bad));
    token.updateKeysInfo();
    EXPECT_EQ(token.getKeys().size(), 1u);
    EXPECT_NO_THROW(onlyKey(token, "good"));

    plug(std::make_shared<EndlessCard>());
    Pelmo2Key endless(reader);
    EXPECT_THROW(endless.updateKeysInfo(), DeviceError);
    // The ids of this card would run for tens of thousands of files, so the bound shows that the
    // walk gives up long before they repeat.
    EXPECT_LE(sent().size(), 1100u);
    expectNothingHeld();
}

// Another applet in the reader, with a serial of its own, with the store id's seven bytes copied, or
// with the whole serial copied on another chip: neither the PIN hash nor a key password hash reaches
// it, and the store forgets the PIN.
TEST_F(Pelmo2KeyTest, ACachedPinGoesOnlyToItsOwnApplet)
{
    struct Case {
        const char* name;
        cardsim::Bytes serial;
        std::string chip;
    };
    // The store id uses only seven serial bytes. The second card therefore has the same id and
    // differs in the eighth byte alone, and the third differs only in its chip, so comparing ids
    // is not enough.
    const Case cases[] = {{"another serial", from_hex("01 23 45 67 89 AB CE EF"), "ST19"},
                          {"the store id's bytes copied", from_hex("01 23 45 67 89 AB CD 00"), "ST19"},
                          {"the whole serial copied", from_hex("01 23 45 67 89 AB CD EF"), "ST23"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto genuine = plug();
        Pelmo2Key token(reader);
        token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
        token.changePin(L"1234");
        const auto key = onlyKey(token, "k");

        cardsim::Pelmo2KeyCard::Options options;
        // The other card would accept the PIN, so what is tested is that the store does not send
        // it, not that the card refuses it.
        options.pin_hash = genuine->reference(0x7F)->value;
        options.chip = c.chip;
        auto other = std::make_shared<cardsim::Pelmo2KeyCard>(options);
        other->serial = c.serial;
        pcsc_fake::remove_card(reader);
        plug(other);
        // True for the second case only: the first serial also ends in EF, and the third card has
        // another chip.
        if (c.chip == "ST19" && c.serial.back() != 0xEF)
            EXPECT_EQ(Pelmo2Key(reader).id(), token.id());
        pcsc_fake::clear_transcript();

        EXPECT_THROW(token.updateKeysInfo(), DeviceNotFound);
        EXPECT_THROW(token.sign(*key, {ByteVector{1, 2, 3}}, false), std::exception);
        EXPECT_THROW(token.changePin(L"9999"), std::exception);
        // Reference 7F is the PIN and 01 the key's password. Both were remembered by the store
        // before the cards were exchanged.
        EXPECT_FALSE(wasSent("00 20 00 7F")) << "the PIN hash went to another applet";
        EXPECT_FALSE(wasSent("00 20 00 01")) << "a key password hash went to another applet";
        EXPECT_FALSE(wasSent("00 24")) << "another applet was asked to change a secret";
        EXPECT_FALSE(token.pinAtHand());
        expectNothingHeld();

        pcsc_fake::remove_card(reader);
        plug(genuine);
        // The genuine card is back, but the PIN was forgotten when the other one was met, so it
        // must be entered again.
        EXPECT_THROW(token.updateKeysInfo(), PinRequired);
        token.setPin(L"1234");
        EXPECT_NO_THROW(token.updateKeysInfo());
        // A reset ends the rights the card had granted, so signing has to work from what the store
        // remembers.
        pcsc_fake::reset_card(reader);
        token.setKeyPassword(*onlyKey(token, "k"), L"pw");
        EXPECT_NO_THROW(token.sign(*onlyKey(token, "k"), {ByteVector{1, 2, 3}}, false));
    }
}

TEST_F(Pelmo2KeyTest, OnlyAWholeSignatureIsASignature)
{
    plug();
    Pelmo2Key token(reader);
    token.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.2", "", L"pw");
    const auto key = onlyKey(token, "k");
    // The lambda is run once for each answer length, and each time the signing command gets the
    // forged answer in place of the card's own.
    expectOnlyWholeSignatures("00 2A 9E 9A", [&] { token.sign(*key, {ByteVector{1, 2, 3}}, false); });
    // With no fault pending the same key still signs, so the refused answers did not cost the
    // remembered password.
    EXPECT_EQ(token.sign(*key, {ByteVector{1, 2, 3}}, false).at(0).size(), 64u);
}

} // namespace
