// Device-specific commands: key-press seeding, the visual-confirmation font size, the MAC token's
// confirmation (on the simulated token, read back by OpenSSL) and the card container.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/CommandTestSupport.h"

#include "crypto/testing/OpensslTool.h"
#include "devices/mactoken/MacToken.h"
#include "devices/pelmo2key/Pelmo2Key.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/SoftwareStore.h"
#include "testing/cardsim/hex.h"
#include "testing/cardsim/mac_token_card.h"
#include "testing/cardsim/pelmo2key_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using fake::FakeCryptoProvider;
using nlohmann::json;

// Runs device commands by number through runCase against two kinds of provider. The fake one is
// scripted with answers or exceptions and records its calls, which shows what a command passes on
// and when it stops early. The real one finds its stores through the fake detection list, whose
// factories build device classes that talk to simulated cards in fake PC/SC readers. A real
// provider needs selectKeyStore before a device command; without it the commands tried here answer
// 347. Readers, detection list and language are shared by the whole process, so the fixture sets
// them up and puts them back around each test.
const std::string reader = "Orvex Sim 00 00";
// The id is the serial read as a little-endian number and written in pairs of decimal digits: 01
// 02 03 04 is 0x04030201, which is 67305985, hence 67-30-59-85.
const std::string tokenId = "67-30-59-85"; // serial bytes 01 02 03 04
const std::string appletReader = "Orvex Pelmo2Key 00 00";

// GoogleTest builds a new fixture for each test, so scripted answers, recorded calls, the selected
// store and the card's contents do not carry over from one test to the next.
class DeviceCases : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setAllLanguages(Language::EN);
        card->serial = cardsim::from_hex("01 02 03 04");
        pcsc_fake::reset();
        pcsc_fake::add_reader(reader);
        pcsc_fake::insert_card(reader, card, SCARD_PROTOCOL_T1);
        // Maps each name to a factory for its store. "soft" has no PC/SC reader behind it, as its
        // store is plain software with the id "S".
        fakedetection::setReaders({
            {reader, [] { return std::shared_ptr<KeyStore>(std::make_shared<MacToken>(reader)); }},
            {"soft", [] { return std::shared_ptr<KeyStore>(std::make_shared<SoftwareStore>("S")); }},
            {appletReader, [] { return std::shared_ptr<KeyStore>(std::make_shared<Pelmo2Key>(appletReader)); }},
        });
        // This reader stays empty until the applet test inserts a card, so the other tests have no
        // Pelmo2Key card to find.
        pcsc_fake::add_reader(appletReader);
    }
    void TearDown() override
    {
        fakedetection::reset();
        pcsc_fake::reset();
        setAllLanguages(Language::RU);
    }

    std::shared_ptr<FakeCryptoProvider> provider = std::make_shared<FakeCryptoProvider>();
    std::shared_ptr<CryptoProviderRU> real = std::make_shared<CryptoProviderRU>();
    std::shared_ptr<cardsim::MacTokenCard> card = std::make_shared<cardsim::MacTokenCard>();
    cryptotest::TempDir dir;
};

// The answer of 131 when no key press is wanted: -1 stands for no character.
const json NOTHING_TO_TYPE{{"requestedChar", -1}, {"currentCharNum", 0}};

TEST_F(DeviceCases, KeyPressSeedingOnlyWhereAStoreAsksForIt)
{
    // A store that needs no seeding answers at once, whatever "code" holds.
    provider->alwaysReturns("needInitRND", false);
    // "abc" would be refused with 203 if it were parsed, so these answers show that the store is
    // asked before "code" is looked at.
    for (const json& params : {json::object(), json{{"code", ""}}, json{{"code", "abc"}}, json{{"code", 65}}})
        EXPECT_EQ(runCase(131, params, provider).result, NOTHING_TO_TYPE) << params;
    // One call for each of the four parameter sets, and nothing else: initRND is not reached.
    EXPECT_EQ(provider->operations(), std::vector<std::string>(4, "needInitRND"));

    // The stores of this system ask for none.
    EXPECT_EQ(runCase(131, json::object(), real).code, 347);
    real->selectKeyStore(0, "S", false);
    EXPECT_EQ(runCase(131, {{"code", ""}}, real).result, NOTHING_TO_TYPE);
    real->selectKeyStore(3, tokenId, false);
    EXPECT_EQ(runCase(131, {{"code", ""}}, real).result, NOTHING_TO_TYPE);

    // A store that asks meets no ccom crypto type on this machine when a run starts.
    const auto asking = std::make_shared<FakeCryptoProvider>();
    asking->alwaysReturns("needInitRND", true);
    // An empty, missing or array "code" starts a run, whereas a code with a value counts as a key
    // press, as the checks below show.
    for (const json& params : {json{{"code", ""}}, json::object(), json{{"code", json::array()}}})
        EXPECT_EQ(runCase(131, params, asking).code, 312) << params;
    EXPECT_EQ(asking->count("initRND"), 0u);
    // A key with no run in progress is dropped; a code that is no number is refused.
    EXPECT_EQ(runCase(131, {{"code", "65"}}, asking).result, NOTHING_TO_TYPE);
    // The number 65 is taken just like the text "65" above.
    EXPECT_EQ(runCase(131, {{"code", 65}}, asking).result, NOTHING_TO_TYPE);
    EXPECT_EQ(runCase(131, {{"code", "x6"}}, asking).code, 203);
}

TEST_F(DeviceCases, FontSizeIsCutToOneByte)
{
    provider->returns("setTrustSignFontSize", true);
    // Only the low byte survives: 300 is 0x12C, which leaves 0x2C, or 44, as checked below.
    EXPECT_EQ(runCase(142, {{"fontSize", 300}}, provider).result, true);
    provider->returns("setTrustSignFontSize", false);
    // A missing fontSize is passed on as 0 and is not refused.
    EXPECT_EQ(runCase(142, json::object(), provider).result, false);
    const auto calls = provider->calls("setTrustSignFontSize");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments.at(0), "44");
    EXPECT_EQ(calls[1].arguments.at(0), "0");
    EXPECT_NE(runCase(142, {{"fontSize", "12"}}, provider).code, 0);
    // Still two calls: the text "12" was refused before the provider was reached.
    EXPECT_EQ(provider->count("setTrustSignFontSize"), 2u);

    // A store that is not a device answers false; none selected is refused.
    EXPECT_EQ(runCase(142, {{"fontSize", 12}}, real).code, 347);
    real->selectKeyStore(0, "S", false);
    EXPECT_EQ(runCase(142, {{"fontSize", 12}}, real).result, false);
}

TEST_F(DeviceCases, MacTokenConfirmsThePagesAttributes)
{
    real->selectKeyStore(3, tokenId, false);
    // 128 hex digits make a 64-byte digest, 32 bytes of AA followed by 32 of 55. The halves differ
    // so that the dump below, which must begin with aa, would expose a reversed byte order.
    const std::string digest = std::string(64, 'A') + std::string(64, '5');
    // The extra pair of braces makes "attributes" an array holding one object. Tag 12 is the ASN.1
    // UTF8String, which is why openssl prints the value after UTF8STRING.
    const json params{{"digest", digest},
                      {"attributes", {{{"oid", "1.2.643.100.113.1"}, {"tag", 12}, {"value", "Pay 42 RUB"}}}}};
    const auto answer = runCase(153, params, real);
    ASSERT_EQ(answer.code, 0) << answer.message;
    cryptotest::writeFile(dir.file("cms.der"), cryptotest::fromHex(answer.result.get<std::string>()));
    const std::string printed = cryptotest::run("OPENSSL_CONF='" + cryptotest::engineConfig() +
                                                "' openssl cms -cmsout -print -inform DER -in '" +
                                                dir.file("cms.der").string() + "'");
    // The token's serial as one decimal number, the same digits as in tokenId without the dashes.
    EXPECT_NE(printed.find("serialNumber: 67305985"), std::string::npos) << printed;
    // The two object identifiers are matched in numeric form, so the check does not depend on the
    // names openssl prints for them. They are the 512-bit GOST R 34.11-2012 digest and the 512-bit
    // GOST R 34.10-2012 key.
    EXPECT_NE(printed.find("(1.2.643.7.1.1.2.3)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("(1.2.643.7.1.1.1.2)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("UTF8STRING:Pay 42 RUB"), std::string::npos) << printed;
    EXPECT_NE(printed.find("0000 - aa aa aa aa"), std::string::npos) << printed;

    // The same in base64; the answer follows "format".
    const auto base64 = runCase(153, {{"digest", "qqo="}, {"format", "base64"}}, real);
    ASSERT_EQ(base64.code, 0) << base64.message;
    // A DER SEQUENCE with a long-form length starts with 30 8x, which base64 turns into "MI";
    // rfind from position 0 tests for just that prefix.
    EXPECT_EQ(base64.result.get<std::string>().rfind("MI", 0), 0u);

    // A bad attribute object, another store and no store.
    EXPECT_EQ(runCase(153, {{"digest", "00"}, {"attributes", {{{"oid", "1.2.3"}}}}}, real).code, 203);
    real->selectKeyStore(0, "S", false);
    const auto other = runCase(153, {{"digest", "00"}}, real);
    EXPECT_EQ(other.code, 347);
    EXPECT_EQ(runCase(153, {{"digest", "00"}}, std::make_shared<CryptoProviderRU>()).code, 347);
}

TEST_F(DeviceCases, ContainerOnTheCardAnswersTheDevicesRefusals)
{
    EXPECT_EQ(runCase(160, json::object(), provider).result, json::object());
    // The exceptions queue up and each run below uses one, so the rows of the expected table must
    // keep this order.
    provider->throws("createCryptoProContainer", AlreadyInitializedTokenCPC());
    provider->throws("createCryptoProContainer", InvalidTokenCPC());
    provider->throws("createCryptoProContainer", NoMemoryTokenCPC());
    provider->throws("createCryptoProContainer", KeyStoreNotSelected());
    const struct {
        int code;
        std::string message;
    } expected[] = {{320, AlreadyInitializedTokenCPC().what()},
                    {319, InvalidTokenCPC().what()},
                    {321, NoMemoryTokenCPC().what()},
                    {347, KeyStoreNotSelected().what()}};
    for (const auto& row : expected) {
        const auto answer = runCase(160, json::object(), provider);
        EXPECT_EQ(answer.code, row.code);
        EXPECT_EQ(answer.message, row.message);
        EXPECT_EQ(answer.data, "");
    }
    // A store that is not a device on a reader holds no container.
    real->selectKeyStore(0, "S", false);
    EXPECT_EQ(runCase(160, json::object(), real).code, 319);
}

TEST_F(DeviceCases, ContainerOnTheSimulatedApplet)
{
    // Selects the store whose id is not "S", so the applet's id need not be spelled out. Call it
    // only after the card is inserted, because the listing has to find it; each call gives a new
    // provider with no earlier selection.
    const auto selectApplet = [this] {
        const auto fresh = std::make_shared<CryptoProviderRU>();
        for (const auto& id : fresh->keyStoreList(0)) {
            if (id != "S")
                fresh->selectKeyStore(0, id, false);
        }
        return fresh;
    };
    auto applet = std::make_shared<cardsim::Pelmo2KeyCard>();
    pcsc_fake::insert_card(appletReader, applet, SCARD_PROTOCOL_T1);
    const auto provider = selectApplet();
    const auto created = runCase(160, json::object(), provider);
    EXPECT_EQ(created.code, 0) << created.message;
    EXPECT_EQ(created.result, json::object());
    // Looks at the card itself: the command must have created F000 there, not merely reported
    // success.
    EXPECT_NE(applet->find({0xF000}), nullptr);
    // The same card now holds the container, so a repeat is refused with 320.
    const auto again = runCase(160, json::object(), provider);
    EXPECT_EQ(again.code, 320);
    EXPECT_EQ(again.message, AlreadyInitializedTokenCPC().what());

    // A card without room for the application.
    pcsc_fake::remove_card(appletReader);
    auto full = std::make_shared<cardsim::Pelmo2KeyCard>();
    // Set before the card goes into the reader, so the store sees the changed value from its first
    // exchange.
    full->mf().proprietary = {{0x81, {0x40, 0x00}}};
    pcsc_fake::insert_card(appletReader, full, SCARD_PROTOCOL_T1);
    // Needs a provider of its own, since the earlier one selected its store while the first card
    // was in the reader.
    const auto refused = runCase(160, json::object(), selectApplet());
    EXPECT_EQ(refused.code, 321);
    EXPECT_EQ(refused.message, NoMemoryTokenCPC().what());
    // The refusal must leave no half-made application on the card.
    EXPECT_EQ(full->find({0xF000}), nullptr);
}

} // namespace
