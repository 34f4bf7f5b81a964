/*
 * Tests MacToken against a simulated card in a fake PC/SC reader, checking both the results and
 * the exact commands sent. The fixture inserts the card, and each test then changes the card's
 * fields or injects a fault before calling the token. Tests that look at the traffic clear the
 * transcript after building the token, because the constructor itself reads the device
 * information. A protected operation should then show an opening command, at most one working
 * command and a closing command. Signatures are verified by OpenSSL with the card's public key.
 */
#include "devices/mactoken/MacToken.h"

#include "crypto/testing/OpensslTool.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/mactoken/MacTokenApdu.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/keys/KeyRecord.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/mac_token_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using cardsim::Bytes;
using cardsim::from_hex;

const std::string reader = "Orvex Sim 00 00";
// The header of the command that opens a session, used as a prefix to pick the exchange a fault
// applies to.
const Bytes openSession = from_hex("00 20 01 01");

// A token that answers the sign command with no data at all.
class SilentSigner : public cardsim::MacTokenCard
{
  protected:
    cardsim::Response process(const cardsim::Command& command) override
    {
        // Success without a body is returned for the sign instruction alone; the other commands
        // reach the normal card, so the session still opens and closes.
        if (command.ins == 0x2A)
            return cardsim::Response::status(0x9000);
        return MacTokenCard::process(command);
    }
};

class MacTokenTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        pcsc_fake::add_reader(reader);
        plug(card);
    }
    void TearDown() override { pcsc_fake::reset(); }

    // Taking the pointer by value lets SetUp pass the member itself: the copy keeps the card alive
    // while the member is assigned. Later checks then look at the card that is really in the
    // reader.
    void plug(std::shared_ptr<cardsim::MacTokenCard> token)
    {
        card = std::move(token);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
    }
    // The commands in the order sent since the transcript was last cleared, without their answers.
    std::vector<Bytes> commands() const
    {
        std::vector<Bytes> sent;
        for (const auto& exchange : pcsc_fake::transcript())
            sent.push_back(exchange.command);
        return sent;
    }
    // Every session ends with its transaction and its connection.
    void expectNothingHeld() const
    {
        EXPECT_EQ(pcsc_fake::open_transactions(), 0);
        const auto counters = pcsc_fake::counters();
        // A dropped connection also leaves no open transaction, so equal counts are needed to show
        // that each one was ended properly.
        EXPECT_EQ(counters.begins, counters.ends);
    }
    static std::wstring factoryPin()
    {
        const auto pin = deviceconstants::macTokenDefaultUserPin();
        // Copies the digits out, because the view ends with the local secret string.
        return std::wstring(pin.view());
    }

    std::shared_ptr<cardsim::MacTokenCard> card = std::make_shared<cardsim::MacTokenCard>();
};

TEST_F(MacTokenTest, IdentityFromTheDeviceInformation)
{
    MacToken token(reader);
    EXPECT_EQ(token.id(), "00-01-23-45");
    EXPECT_EQ(token.serial(), "00-01-23-45");
    // 12345 is 0x3039, stored lowest byte first.
    EXPECT_EQ(token.serialData(true), from_hex("39 30 00 00"));
    EXPECT_EQ(token.serialData(false), from_hex("00 00 30 39"));
    EXPECT_EQ(token.cryptoType(), "omt");
    EXPECT_EQ(token.chipType(), "MAC_TOKEN");
    EXPECT_EQ(token.package(), 6);
    EXPECT_EQ(token.type(), 3);
    EXPECT_EQ(token.name(), reader);
    // An active factory PIN does not count as a PIN of the user, yet it is at hand for operations,
    // so isPinSet is true without a call to setPin.
    EXPECT_FALSE(token.hasPinCode());
    EXPECT_TRUE(token.isUserPinDefault());
    EXPECT_TRUE(token.isPinSet());
    expectNothingHeld();

    // The first four bytes are 0x05F5E100, or 100000000, the first value with nine digits. The
    // fifth byte must be ignored.
    card->serial = from_hex("00 E1 F5 05 77");
    card->default_pin = false;
    MacToken big(reader);
    EXPECT_EQ(big.serial(), "--------");
    EXPECT_TRUE(big.hasPinCode());
    EXPECT_FALSE(big.isPinSet());
    // 0x05F5E0FF is 99999999, the largest serial that can be printed. The same object shows it
    // because serial() reads the card at each call.
    card->serial = from_hex("FF E0 F5 05");
    EXPECT_EQ(big.serial(), "99-99-99-99");
    // One byte too few makes the constructor itself fail.
    card->serial = from_hex("39 30 00");
    EXPECT_THROW(MacToken{reader}, UnknownDevice);
}

TEST_F(MacTokenTest, DefaultUserPinIsSixDigitsMatchingTheToken)
{
    MacToken token(reader);
    const auto pin = token.defaultUserPin();
    ASSERT_EQ(pin.size(), 6u);
    for (const auto digit : pin)
        EXPECT_TRUE(digit >= L'0' && digit <= L'9');
    EXPECT_EQ(mactoken::getPasswordData(pin.view()), cardsim::mac_token_factory_pin());
    // Each Cyrillic letter takes two bytes in UTF-8 and the digit one, so four characters give
    // seven bytes.
    EXPECT_EQ(mactoken::getPasswordData(L"пин1"), from_hex("D0 BF D0 B8 D0 BD 31"));
}

TEST_F(MacTokenTest, OperationsWithoutKeysTouchNothing)
{
    MacToken token(reader);
    // Drops the reads made by the constructor, so anything left at the end was sent by one of the
    // operations.
    pcsc_fake::clear_transcript();
    // An empty record is enough, since the operations throw before looking at their arguments.
    const KeyRecord key;
    const std::vector<std::function<void()>> operations{
        [&] { token.setKeyPassword(key, L"x"); },
        [&] { token.createNewKey("a", 0, AlgorithmId(), "", "omt", L"x"); },
        [&] { token.setKeyExternalId(key, 1); },
        [&] { token.changeKeyAlias(key, "b"); },
        [&] { token.changeKeyPass(key, L"x"); },
        [&] { token.deleteKey(key); },
        [&] { token.digestEngine(); },
        [&] { token.cmsSign(key, {}, false); },
        [&] { token.importUserCertificate(key, {}); },
        [&] { token.deleteUserCertificate(key); },
        [&] { token.importCertificate({}, CertType{}); },
        [&] { token.deleteCertificate({}, CertType{}); },
        [&] { token.signByCert(X509(), {}, false); },
        [&] { token.findKeyByCertificate({}, false); },
        [&] { token.findCertificateByKey(key); },
        [&] { token.verifySign({}, {}, {}, AlgorithmId(), "", false); },
        [&] { token.getPublicKey(key); },
        [&] { token.certificateList(CertType{}); },
        [&] { token.updateKeysInfo(); },
        [&] { token.sign(key, {}, false); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // Adds the index to a failure message, which is the way to tell the operations apart.
        SCOPED_TRACE(i);
        EXPECT_THROW(operations[i](), FunctionNotImplemented);
    }
    EXPECT_TRUE(pcsc_fake::transcript().empty());
    // Inherited rather than overridden by MacToken, with an error type of its own, so it stays out
    // of the list.
    EXPECT_THROW(token.createCryptoProContainer(), InvalidTokenCPC);
}

TEST_F(MacTokenTest, SetPinOpensAndClosesOneSession)
{
    // Without this the factory PIN would make isPinSet true even if setPin cached nothing.
    card->default_pin = false;
    MacToken token(reader);
    pcsc_fake::clear_transcript();
    token.setPin(factoryPin());
    EXPECT_TRUE(token.isPinSet());
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    // Header, length 06, the six PIN digits, then 04 for the four session bytes expected back.
    Bytes open = from_hex("00 20 01 01 06");
    const auto pin = cardsim::mac_token_factory_pin();
    open.insert(open.end(), pin.begin(), pin.end());
    open.push_back(0x04);
    EXPECT_EQ(sent[0], open);
    // The closing command hands those four bytes back. Their values are the card's choice, so the
    // comparison stops at the length.
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 5), from_hex("00 20 02 01 04"));
    EXPECT_EQ(card->sessions_closed, 1);
    EXPECT_FALSE(card->session_open());
    expectNothingHeld();
}

TEST_F(MacTokenTest, WrongPins)
{
    card->default_pin = false;
    MacToken token(reader);
    // A wrong PIN takes one try, and the exception must carry the two that are left.
    card->pin.tries = 3;
    try {
        token.setPin(L"000000");
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 2);
    }
    // setPin empties the cache before it tries the new PIN, so the refusal leaves none.
    EXPECT_FALSE(token.isPinSet());
    expectNothingHeld();

    // A blocked answer is checked against the tries the token reports.
    pcsc_fake::fault_on_command(openSession, pcsc_fake::replace_sw_fault(0x6983));
    try {
        token.setPin(factoryPin());
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        // The fault replaces just the status word: the card itself accepted the correct PIN and
        // reset its counter, so the device information reports 10 although the status said
        // blocked.
        EXPECT_EQ(e.tries(), 10);
    }
    card->report_tries = false;
    // The status claims zero tries, and the card no longer reports a count, so the fallback of 16
    // is used.
    pcsc_fake::fault_on_command(openSession, pcsc_fake::replace_sw_fault(0x63C0));
    try {
        token.setPin(factoryPin());
        FAIL() << "accepted";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 16);
    }
    card->report_tries = true;
    // Now the last try is really spent. The reported count is zero, so KeyBlocked comes through,
    // and afterwards even the correct PIN is refused.
    card->pin.tries = 1;
    EXPECT_THROW(token.setPin(L"000000"), KeyBlocked);
    EXPECT_THROW(token.setPin(factoryPin()), KeyBlocked);
    expectNothingHeld();
}

TEST_F(MacTokenTest, ChangePinNeedsTheCachedPinAndKeepsItOnFailure)
{
    card->default_pin = false;
    MacToken token(reader);
    // No PIN is cached and the factory PIN is no longer active, so there is nothing to open a
    // session with.
    EXPECT_THROW(token.changePin(L"111111"), PinRequired);
    token.setPin(factoryPin());
    pcsc_fake::clear_transcript();
    token.changePin(L"111111");
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    // Length 10 is hexadecimal for 16: two items of tag, length and six digits, first the old PIN
    // 345678 and then 111111.
    EXPECT_EQ(sent[1], from_hex("00 24 01 01 10 01 06 33 34 35 36 37 38 02 06 31 31 31 31 31 31"));
    EXPECT_EQ(card->pin.value, from_hex("31 31 31 31 31 31"));
    EXPECT_EQ(std::wstring(token.getCachedPin().view()), L"111111");

    pcsc_fake::fault_on_command(from_hex("00 24"), pcsc_fake::replace_sw_fault(0x6A80));
    EXPECT_THROW(token.changePin(L"222222"), DeviceError);
    // The cache is updated only after the command succeeds, so the refused 222222 never gets
    // there.
    EXPECT_EQ(std::wstring(token.getCachedPin().view()), L"111111");
    expectNothingHeld();
}

// Builds one attribute padded so that the whole set encodes to derSize bytes. For 300 the content
// is 279 bytes, 0x0117, and the value starts 04 82 01 17. The size is exact only from 273 up,
// where every enclosing length needs two bytes; the calls with 40 just need some attributes. A
// size below 21 would wrap around.
pkcs9::Attributes attributesOfSize(std::size_t derSize)
{
    pkcs9::Attributes attributes;
    // SET { SEQUENCE { OID 1.2.3.4, SET { OCTET STRING } } }: 4 + 4 + 5 + 4 + 4 bytes around the content.
    const std::size_t content = derSize - 21;
    ByteVector value{0x04, 0x82, static_cast<std::uint8_t>(content >> 8), static_cast<std::uint8_t>(content)};
    value.resize(value.size() + content, 0x5A);
    attributes.insert(ObjectIdentifier("1.2.3.4"), value);
    return attributes;
}

TEST_F(MacTokenTest, SignByDeviceKeyVerifiesUnderTheDeviceKey)
{
    MacToken token(reader);
    // Above 255 bytes, so both the item length and the command length must take their long forms.
    const auto attributes = attributesOfSize(300);
    const auto der = attributes.derEncoding();
    ASSERT_EQ(der.size(), 300u);
    pcsc_fake::clear_transcript();
    const auto signature = token.signByDeviceKey(attributes);
    ASSERT_EQ(signature.size(), 128u);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    const Bytes& sign = sent[1];
    // The long command length 00 01 36 is 310: six bytes for the session item and 304 for the
    // attributes, four of them tag and length.
    EXPECT_EQ(Bytes(sign.begin(), sign.begin() + 9), from_hex("00 2A 9E 80 00 01 36 82 04"));
    // The attribute item starts after the 7-byte command header and the 6-byte session item; 01 2C
    // is 300.
    EXPECT_EQ(Bytes(sign.begin() + 13, sign.begin() + 17), from_hex("01 00 01 2C"));
    // The expected answer length, 128 bytes, takes two bytes in a long command.
    EXPECT_EQ(Bytes(sign.end() - 2, sign.end()), from_hex("00 80"));
    EXPECT_EQ(sign.size(), 7u + 310u + 2u);
    expectNothingHeld();

    cryptotest::TempDir dir;
    cryptotest::writeFile(dir.file("key.der"), card->device_key().public_key_der());
    cryptotest::writeFile(dir.file("data"), der);
    cryptotest::writeFile(dir.file("sig"), signature);
    // Here dgst hashes the attribute DER itself, so the data file holds the encoding and not a
    // digest.
    const std::string verify = "OPENSSL_CONF='" + cryptotest::engineConfig() +
                               "' openssl dgst -md_gost12_512 -keyform DER -verify '" + dir.file("key.der").string() +
                               "' -signature '" + dir.file("sig").string() + "' '" + dir.file("data").string() + "'";
    EXPECT_NE(cryptotest::run(verify).find("Verified OK"), std::string::npos);
    auto tampered = der;
    tampered.back() ^= 1;
    cryptotest::writeFile(dir.file("data"), tampered);
    EXPECT_THROW(cryptotest::run(verify), std::runtime_error);
}

TEST_F(MacTokenTest, SignNeedsAPinAndAnAnswer)
{
    card->default_pin = false;
    MacToken token(reader);
    EXPECT_THROW(token.signByDeviceKey(attributesOfSize(40)), PinRequired);
    // The new card still has its factory PIN, so signing gets past the session opening without
    // setPin.
    plug(std::make_shared<SilentSigner>());
    MacToken silent(reader);
    try {
        silent.signByDeviceKey(attributesOfSize(40));
        FAIL() << "signed";
    } catch (const DeviceError& e) {
        // Code 0 is what signByDeviceKey raises for an empty answer; the card's own status was
        // success.
        EXPECT_EQ(e.code(), 0);
    }
    expectNothingHeld();
}

TEST_F(MacTokenTest, TokenPulledMidSession)
{
    MacToken token(reader);
    pcsc_fake::clear_transcript();
    // The sign command is the second exchange of the session; the close that follows fails too.
    pcsc_fake::remove_card_at_transmit(2);
    // The session's destructor swallows its own failure, so the caller sees the error of the sign
    // command.
    EXPECT_THROW(token.signByDeviceKey(attributesOfSize(40)), DeviceNotFound);
    // The transaction could not be ended on a pulled card; releasing the connection drops it.
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
    // The closing command never reached the card. The transaction was not ended normally either,
    // so expectNothingHeld would not fit here.
    EXPECT_EQ(card->sessions_closed, 0);
}

TEST_F(MacTokenTest, FailingCloseDoesNotReplaceTheResult)
{
    MacToken token(reader);
    // Only the closing command is refused, after the signature has already been received.
    pcsc_fake::fault_on_command(from_hex("00 20 02 01"), pcsc_fake::replace_sw_fault(0x6A80));
    EXPECT_EQ(token.signByDeviceKey(attributesOfSize(40)).size(), 128u);
    expectNothingHeld();
}

TEST_F(MacTokenTest, PinTriesFromTheDeviceInformation)
{
    // A bare connection is enough, because the device information needs no PIN session.
    auto provider = std::make_shared<SCardProvider>(reader);
    card->pin.tries = 7;
    EXPECT_EQ(mactoken::pinTries(provider), 7);
    card->report_tries = false;
    EXPECT_EQ(mactoken::pinTries(provider), 16);
}

} // namespace

namespace
{

// Starts from the factory state and calls changePin without setPin: the default PIN serves as the
// old one.
TEST_F(MacTokenTest, AfterLeavingTheFactoryPinTheNewPinIsUsed)
{
    MacToken token(reader);
    token.changePin(L"111111");
    EXPECT_EQ(card->pin.value, from_hex("31 31 31 31 31 31"));
    EXPECT_FALSE(token.isUserPinDefault());
    EXPECT_TRUE(token.isPinSet());
    // Opens a new session with 111111. Sending the factory PIN at this point would be refused and
    // would cost a try.
    EXPECT_EQ(token.signByDeviceKey(attributesOfSize(40)).size(), 128u);
    EXPECT_EQ(card->pin.tries, cardsim::MacTokenCard::MAX_TRIES);
}

} // namespace
