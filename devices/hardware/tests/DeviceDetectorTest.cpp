/*
 * Runs device detection against a simulated PC/SC service, where the reader's name, the card's ATR
 * and the answers to probe commands decide which class is built. A test inserts a card and calls
 * detect(), which hands the Recorder's constructors to detectDevice and returns the crypto type of
 * the stub that was built. The classes tried are then read from recorder.calls and the bytes sent
 * from commands(). The last two tests call getHardwareDevice instead and so run the built-in
 * constructors.
 */
#include "devices/hardware/DeviceDetection.h"
#include "devices/hardware/DeviceDetector.h"

#include "devices/apdu/ApduErrors.h"
#include "devices/mactoken/MacToken.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/testing/StubDevice.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/mac_token_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using cardsim::Bytes;
using cardsim::from_hex;

// The name is both what a constructor records and the crypto type of the stub it returns, so
// recorder.calls and the result of detect() are compared with the same strings.
const std::map<DeviceClass, std::string> classNames{
    {DeviceClass::Pelmo2Key, "pelmo2key"},     {DeviceClass::VUDerK, "vuder5"},
    {DeviceClass::RuToken, "rutoken"},         {DeviceClass::RuToken2, "rutoken_2"},
    {DeviceClass::RuToken2100, "rutoken_2100"}, {DeviceClass::CryptoTokenEP2, "jacarta_2"},
    {DeviceClass::CryptoTokenEP, "cryptokenep"}, {DeviceClass::JaCarta, "jacarta"},
    {DeviceClass::VUDerKZuvovi, "zuvovi"},     {DeviceClass::MacToken, "omt"},
    {DeviceClass::Vizorel, "vizorel_1"},
};

// Constructors that record which classes were tried and fail for the classes named.
struct Recorder {
    std::vector<std::string> calls;
    std::set<DeviceClass> failing;

    DeviceConstructors constructors()
    {
        DeviceConstructors slots;
        // The constructors keep a pointer to this Recorder and read failing when they run, so a
        // test can change failing between detections, but the Recorder must outlive them.
        for (const auto& [kind, name] : classNames)
            slots[kind] = [this, kind = kind, name = name](const std::string& reader) -> std::shared_ptr<KeyStore> {
                // Recorded before the failure check, so a class that refuses the card still shows
                // up in calls.
                calls.push_back(name);
                if (failing.count(kind) != 0)
                    throw std::runtime_error("not this device");
                return std::make_shared<StubDevice>(reader, DeviceInfo{name, "", 0});
            };
        return slots;
    }
};

// A card with a fixed ATR that answers commands by their leading bytes (6D00 for anything else).
class ScriptCard : public cardsim::Card
{
  public:
    ScriptCard(Bytes atr, std::vector<std::pair<Bytes, Bytes>> answers) : atr_(std::move(atr)), answers_(std::move(answers))
    {
    }
    Bytes atr() const override { return atr_; }
    Bytes transmit(const Bytes& command) override
    {
        // The first matching prefix wins, so a longer prefix must stand before a shorter one that
        // it begins with. The size check keeps std::equal from reading past a short command.
        for (const auto& [prefix, answer] : answers_)
            if (command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin()))
                return answer;
        return {0x6D, 0x00};
    }
    void reset() override {}

  private:
    Bytes atr_;
    std::vector<std::pair<Bytes, Bytes>> answers_;
};

const Bytes unknownAtr = from_hex("3B 02 14 50");
const Bytes jacartaAtr = from_hex("3B DC 18 FF 81 91 FE 1F C3 80 73 C8 21 13 66 01 06 11 59 00 01 28");
const Bytes zuvoviAtr = from_hex("3B 9E 96 00 80 31 C0 65 4D 53 00 00 00 72 F7 41 81 07");

// A 16-byte ATR in which only bytes 12 and 14 vary. The tests below expect "omt" for byte 12 of
// 0x50 and 0x53 with state 5, and an exception for states 3 and 4.
Bytes macAtr(std::uint8_t byte12, std::uint8_t state)
{
    return {0x3B, 0x9B, 0x96, 0x01, 0x80, 0x31, 0x01, 0x61, 0x11, 0x73, 0x00, 0x21, byte12, 0x81, state, 0x22};
}

class Detection : public ::testing::Test
{
  protected:
    void SetUp() override { freshService(); }
    void TearDown() override { pcsc_fake::reset(); }

    void freshService()
    {
        // Both are cleared together: a name left in the set would keep insert() from registering
        // the reader with the emptied service.
        pcsc_fake::reset();
        readers.clear();
    }
    void insert(const std::string& reader, std::shared_ptr<cardsim::Card> card, DWORD protocol = SCARD_PROTOCOL_T1)
    {
        // Registers a reader only once, so a test can put another card into the same reader.
        if (readers.insert(reader).second)
            pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, std::move(card), protocol);
    }
    void insert(const std::string& reader, const Bytes& atr, std::vector<std::pair<Bytes, Bytes>> answers = {})
    {
        insert(reader, std::make_shared<ScriptCard>(atr, std::move(answers)));
    }
    std::string detect(const std::string& reader, const std::vector<std::string>& allowed = {})
    {
        // An empty allowed list restricts nothing.
        return detectDevice(reader, allowed, recorder.constructors())->cryptoType();
    }
    std::vector<Bytes> commands() const
    {
        std::vector<Bytes> sent;
        for (const auto& exchange : pcsc_fake::transcript())
            sent.push_back(exchange.command);
        return sent;
    }

    Recorder recorder;
    std::set<std::string> readers;
};

TEST_F(Detection, MakerReadersTakeOnlyPelmo2KeyAndItsFailureIsFinal)
{
    // The card carries an ATR that would otherwise give "omt", which shows that these names are
    // judged before the ATR.
    for (const std::string reader : {"Feitian SCR301 0", "PELMO2KEY 00", "FT SCR2000 1", "Rutoken Magistra 0",
                                     "Orvex iToken 0"}) {
        SCOPED_TRACE(reader);
        recorder = {};
        insert(reader, macAtr(0x50, 5));
        EXPECT_EQ(detect(reader), "pelmo2key");
        // The constructor's own exception comes out and no second class is tried, although the ATR
        // would have matched one.
        recorder.failing = {DeviceClass::Pelmo2Key};
        recorder.calls.clear();
        EXPECT_THROW(detect(reader), std::runtime_error);
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"pelmo2key"});
    }
    // The name settles it alone: nothing was sent to a card.
    EXPECT_TRUE(pcsc_fake::transcript().empty());
}

TEST_F(Detection, GenericReaderFallsBackToTheAtr)
{
    // For these readers a failing pelmo2key is only a first guess, and the search goes on with the
    // ATR. The unknown ATR adds one call, the second card two: pelmo2key, then omt.
    recorder.failing = {DeviceClass::Pelmo2Key};
    insert("Generic Smart Card Reader 0", unknownAtr);
    EXPECT_THROW(detect("Generic Smart Card Reader 0"), UnknownDevice);
    insert("OMNIKEY 3121 0", macAtr(0x50, 5));
    EXPECT_EQ(detect("OMNIKEY 3121 0"), "omt");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"pelmo2key", "pelmo2key", "omt"}));
}

TEST_F(Detection, ReaderBeforeZidevuzuz)
{
    recorder.failing = {DeviceClass::Pelmo2Key};
    // This name fits the card reader rule as well as the Zidevuzuz one. Only pelmo2key is tried,
    // and its failure ends in UnknownDevice, not in vuder5.
    insert("Zidevuzuz Card Reader 0", unknownAtr);
    EXPECT_THROW(detect("Zidevuzuz Card Reader 0"), UnknownDevice);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"pelmo2key"});
    insert("ZIDEVUZUZ Token 0", unknownAtr);
    EXPECT_EQ(detect("ZIDEVUZUZ Token 0"), "vuder5");
}

TEST_F(Detection, RutokenProbe)
{
    const std::string reader = "Aktiv Rutoken ECP 0";
    struct Case {
        const char* answer;
        const char* expected;
    };
    // The first two answers differ in their second and fifth bytes and share 02 as the sixth. The
    // other three show the fallback to plain rutoken: no sixth byte, 03 in its place, or 19 as the
    // fifth.
    for (const Case& c : {Case{"00 36 00 00 17 02 90 00", "rutoken_2100"}, Case{"00 30 00 00 18 02 90 00", "rutoken_2"},
                          Case{"00 36 00 00 17 90 00", "rutoken"}, Case{"00 36 00 00 17 03 90 00", "rutoken"},
                          Case{"00 36 00 00 19 02 90 00", "rutoken"}}) {
        SCOPED_TRACE(c.answer);
        freshService();
        insert(reader, unknownAtr, {{from_hex("00 CA 01 89 0C"), from_hex(c.answer)}});
        EXPECT_EQ(detect(reader), c.expected);
        EXPECT_EQ(commands(), std::vector<Bytes>{from_hex("00 CA 01 89 0C")});
    }
    // A refused probe is an error of its own: no default class is returned and no further command
    // is sent.
    freshService();
    insert(reader, unknownAtr, {{from_hex("00 CA"), from_hex("6A 82")}});
    EXPECT_THROW(detect(reader), std::exception);
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(Detection, JacartaChain)
{
    const std::string reader = "Some Token 0";
    insert(reader, jacartaAtr);
    EXPECT_EQ(detect(reader), "jacarta_2");
    // Each failure passes the card on to the next class: jacarta_2, cryptokenep, jacarta.
    recorder.failing = {DeviceClass::CryptoTokenEP2};
    EXPECT_EQ(detect(reader), "cryptokenep");
    recorder.failing = {DeviceClass::CryptoTokenEP2, DeviceClass::CryptoTokenEP};
    // The two earlier detections have already recorded three calls, which would spoil the
    // comparison.
    recorder.calls.clear();
    EXPECT_EQ(detect(reader), "jacarta");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"jacarta_2", "cryptokenep", "jacarta"}));
    // With the last class failing too there is nothing left to try, and its exception reaches the
    // caller.
    recorder.failing.insert(DeviceClass::JaCarta);
    EXPECT_THROW(detect(reader), std::runtime_error);
}

TEST_F(Detection, ZuvoviByItsOperatingSystemVersion)
{
    const std::string reader = "Some Token 0";
    struct Case {
        const char* answer;
        const char* expected;
    };
    // Both accepted answers contain 83 02 02 00, at offset 4 in the first and 5 in the second, so
    // its position does not matter. A length of 01, a value of 02 01 or a bare error status is
    // turned down.
    for (const Case& c : {Case{"80 02 01 01 83 02 02 00 90 00", "zuvovi"}, Case{"A0 00 00 07 01 83 02 02 00 90 00", "zuvovi"},
                          Case{"83 01 02 90 00", ""}, Case{"83 02 02 01 90 00", ""}, Case{"6D 00", ""}}) {
        SCOPED_TRACE(c.answer);
        freshService();
        insert(reader, zuvoviAtr, {{from_hex("80 FE 00 00"), from_hex(c.answer)}});
        if (*c.expected != 0)
            EXPECT_EQ(detect(reader), c.expected);
        else
            EXPECT_THROW(detect(reader), UnknownDevice);
        EXPECT_EQ(commands(), std::vector<Bytes>{from_hex("80 FE 00 00")});
    }
    freshService();
    insert(reader, zuvoviAtr);
    pcsc_fake::remove_card_at_transmit(1);
    EXPECT_THROW(detect(reader), UnknownDevice);  // a failed probe says only: not this token
}

TEST_F(Detection, MacTokenAtrPatternAndStates)
{
    const std::string reader = "Orvex Vizorel 0";  // the name counts only after every ATR rule
    insert(reader, macAtr(0x53, 5));
    EXPECT_EQ(detect(reader), "omt");
    // 0x54 is outside the pattern, so the reader's name decides and gives vizorel_1.
    insert(reader, macAtr(0x54, 5));
    EXPECT_EQ(detect(reader), "vizorel_1");
    // The pattern matches here, so states 3 and 4 are reported as errors and the search does not
    // go on to the name.
    insert(reader, macAtr(0x50, 3));
    EXPECT_THROW(detect(reader), DeviceNotInitialized);
    insert(reader, macAtr(0x51, 4));
    EXPECT_THROW(detect(reader), PinBlocked);
    // One extra byte at the end breaks the match: the length of the ATR is part of the pattern.
    Bytes longer = macAtr(0x50, 5);
    longer.push_back(0);
    insert(reader, longer);
    EXPECT_EQ(detect(reader), "vizorel_1");
    // The token's state was taken from the ATR alone, without a command.
    EXPECT_TRUE(pcsc_fake::transcript().empty());
    insert("Plain Token 0", unknownAtr);
    EXPECT_THROW(detect("Plain Token 0"), UnknownDevice);
}

TEST_F(Detection, FreshMacTokenIsActivatedAndMustBeReplugged)
{
    auto card = std::make_shared<cardsim::MacTokenCard>(cardsim::MacTokenCard::Fresh);
    card->atr_byte12 = 0x52;
    insert("Token 0", card);
    EXPECT_THROW(detect("Token 0"), NeedReconnectMacToken);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    // Seven header bytes, the last two of them the length 0x019E = 414, and 414 bytes of data make
    // 421.
    ASSERT_EQ(sent[0].size(), 421u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 20),
              from_hex("00 F0 01 00 00 01 9E 01 08 35 39 30 33 38 34 31 36 02 00 01"));
    // With byte 19 this forms 0x0190 = 400, the size of the random block that fills bytes 21 to
    // 420.
    EXPECT_EQ(sent[0][20], 0x90);
    EXPECT_EQ(card->activation_random, Bytes(sent[0].begin() + 21, sent[0].end()));
    // Activation comes before any constructor is run.
    EXPECT_TRUE(recorder.calls.empty());
    // Still fresh until the next power-up: a second detection tries again and the token refuses.
    EXPECT_THROW(detect("Token 0"), DeviceError);
    // Stands for unplugging the token: only now does its ATR show the activated state, and the
    // same card is built.
    card->reset();
    EXPECT_EQ(detect("Token 0"), "omt");
}

TEST_F(Detection, ForbiddenTypeIsRefusedAfterCreation)
{
    insert("Feitian SCR301 0", unknownAtr);
    try {
        detect("Feitian SCR301 0", {"rutoken"});
        FAIL() << "allowed";
    } catch (const CryptoTypeNotAllowed&) {
    }
    // The type is compared once the device exists, so the constructor has run although the caller
    // gets only the exception.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"pelmo2key"});
    EXPECT_EQ(detect("Feitian SCR301 0", {"rutoken", "pelmo2key"}), "pelmo2key");
}

TEST_F(Detection, ReaderWithoutACardOrACardPulled)
{
    pcsc_fake::add_reader("Empty 0");
    EXPECT_THROW(detect("Empty 0"), ScardException);
    insert("Aktiv Rutoken ECP 0", unknownAtr, {{from_hex("00 CA"), from_hex("00 36 00 00 17 02 90 00")}});
    // The card vanishes during the Rutoken probe and the caller sees DeviceNotFound, whereas the
    // same loss during the zuvovi probe reads as UnknownDevice.
    pcsc_fake::remove_card_at_transmit(1);
    EXPECT_THROW(detect("Aktiv Rutoken ECP 0"), DeviceNotFound);
    EXPECT_TRUE(recorder.calls.empty());
    pcsc_fake::set_service_available(false);
    EXPECT_THROW(detect("Aktiv Rutoken ECP 0"), ScardNoService);
    // None of the failures above may leave a transaction open, as that would keep the card locked
    // for others.
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

TEST_F(Detection, EmptySlotsActAsUnknownDevice)
{
    // The Rutoken ECP 2.0 slot is filled: its token needs the Rutoken library, which is not found here.
    insert("Aktiv Rutoken ECP 0", unknownAtr, {{from_hex("00 CA"), from_hex("00 00 00 00 17 02 90 00")}});
    EXPECT_THROW(getHardwareDevice("Aktiv Rutoken ECP 0", {}), Pkcs11LoadError);
    // The last class of the JaCarta chain passes its failure on: this card has no applet.
    insert("Generic Reader 0", jacartaAtr);
    // The script has no answers, so selecting the applet gets 6D00, which JaCarta::getChipData
    // turns into CardNotFormatted.
    EXPECT_THROW(getHardwareDevice("Generic Reader 0", {}), apdu::CardNotFormatted);
}

TEST_F(Detection, BuiltInRulesOpenTheMacToken)
{
    auto card = std::make_shared<cardsim::MacTokenCard>();
    insert("Orvex Sim 00 00", card);
    // Has no card, yet must be listed: the names come from the readers, not from the tokens in
    // them.
    pcsc_fake::add_reader("Orvex Sim 00 01");
    EXPECT_EQ(listReaderNames(), (std::vector<std::string>{"Orvex Sim 00 00", "Orvex Sim 00 01"}));
    const auto store = getHardwareDevice("Orvex Sim 00 00", {});
    ASSERT_TRUE(std::dynamic_pointer_cast<MacToken>(store));
    EXPECT_EQ(store->id(), "00-01-23-45");
    EXPECT_EQ(store->type(), 3);
    // The refused token was already opened by then, so the transaction count below also covers
    // this path.
    EXPECT_THROW(getHardwareDevice("Orvex Sim 00 00", {"rutoken"}), CryptoTypeNotAllowed);
    EXPECT_EQ(pcsc_fake::open_transactions(), 0);
}

} // namespace
