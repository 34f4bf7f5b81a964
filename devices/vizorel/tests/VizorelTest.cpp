/*
 * Runs the signing device against a simulated card and checks both the commands sent and the
 * resulting signatures. A test plugs in a card, builds the device on the same reader and usually
 * gets a key with a cached password from withKey, which also clears the transcript. From there the
 * tests look at how the attributes are split, what the card showed, whether OpenSSL accepts the
 * signatures, and whether the environment is reset and nothing stays held after success, refusal
 * or an empty answer.
 */
#include "devices/vizorel/Vizorel.h"

#include "devices/pelmo2key/tests/AppletFixture.h"
#include "devices/pelmo2key/tests/OpensslCheck.h"
#include "provider/errors/ProviderErrors.h"
#include "testing/cardsim/vizorel_card.h"

namespace
{

using cardsim::from_hex;

class VizorelTest : public AppletTest<cardsim::VizorelCard>
{
  protected:
    void SetUp() override
    {
        // Set before the base SetUp runs, so that it already works with this reader name.
        reader = "ORVEX Vizorel 00 00";
        AppletTest::SetUp();
    }
    // A device with a key "k" whose password is cached.
    std::shared_ptr<KeyRecord> withKey(Vizorel& device)
    {
        device.createNewKey("k", 1, GOST_R_3410_2001, "1.2.643.2.2.35.1", "", L"pw");
        // Leaves the key creation out of the transcript; getKeys must then add no traffic, since
        // RefusalsAndCancel expects an empty transcript right after this helper.
        pcsc_fake::clear_transcript();
        return device.getKeys().at("k");
    }
    // The PSO commands sent, as "A0 255" / "80 1".
    static std::vector<std::string> pieces()
    {
        std::vector<std::string> out;
        // The size check guards the read of the length byte at index 4. A command starting 00 2A
        // 9E A0 FF is reported as "A0 255".
        for (const auto& command : sent())
            if (command.size() >= 5 && command[1] == 0x2A && command[2] == 0x9E)
                out.push_back(cardsim::hex_line({command[3]}) + " " + std::to_string(command[4]));
        return out;
    }
};

// Signed attributes whose DER is exactly size bytes.
pkcs9::Attributes attributesOfSize(std::size_t size)
{
    // Searches by trial, because a digest alone can't reach every total: DER length fields grow in
    // steps, so an octet string of 127 bytes encodes to 129 and one of 128 to 131, skipping 130.
    // The optional third attribute, with 0 to 6 content bytes, fills such gaps; extra 0 leaves it
    // out.
    for (std::size_t extra = 0; extra < 8; ++extra)
        for (std::size_t n = 0; n < size; ++n) {
            pkcs9::Attributes attributes;
            attributes.insert(pkcs9::oid::CONTENT_TYPE, der::encode(pkcs9::oid::DATA));
            attributes.insert(pkcs9::oid::MESSAGE_DIGEST, der::encode(ByteVector(n, 0x33)));
            if (extra > 0)
                attributes.insert(pkcs9::oid::CONTENT_IDENTIFIER, der::encode(ByteVector(extra - 1, 0x44)));
            if (attributes.derEncoding().size() == size)
                return attributes;
        }
    throw std::logic_error("no attributes of size " + std::to_string(size));
}

// A card that gives a fixed answer with status 9000 to the closing signature command and behaves
// normally otherwise, so that keys can still be created on it.
class AnsweringCard : public cardsim::VizorelCard
{
  public:
    explicit AnsweringCard(cardsim::Bytes answer) : answer_(std::move(answer)) {}

  protected:
    cardsim::Response process(const cardsim::Command& command) override
    {
        if (command.ins == 0x2A && command.p1 == 0x9E && command.p2 == 0x80)
            return cardsim::Response{answer_, 0x9000};
        return VizorelCard::process(command);
    }

  private:
    cardsim::Bytes answer_;
};

TEST_F(VizorelTest, Identity)
{
    cardsim::Pelmo2KeyCard::Options options;
    // The card is set up as another chip on purpose: the device must report the fixed ST19 of its
    // constructor.
    options.chip = "ST23";
    plug(std::make_shared<cardsim::VizorelCard>(options));
    Vizorel device(reader);
    EXPECT_EQ(device.cryptoType(), "vizorel_1");
    EXPECT_EQ(device.chipType(), "ST19");
    EXPECT_EQ(device.package(), 5);
    EXPECT_TRUE(device.isTrustSignSupported());
    EXPECT_EQ(device.id(), "0123456789ABCD");
}

TEST_F(VizorelTest, AttributesGoInPiecesOf255)
{
    plug();
    Vizorel device(reader);
    const auto key = withKey(device);
    // Sizes on both sides of the 255-byte limit: a multiple of 255 must end in a full 80 piece,
    // and one byte more in an 80 piece of length 1.
    const std::pair<std::size_t, std::vector<std::string>> cases[] = {
        {255, {"80 255"}},           {256, {"A0 255", "80 1"}},
        {510, {"A0 255", "80 255"}}, {511, {"A0 255", "A0 255", "80 1"}},
        {100, {"80 100"}},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        pcsc_fake::clear_transcript();
        card->shown.clear();
        const auto attributes = attributesOfSize(size);
        ASSERT_EQ(device.cmsSign(*key, {attributes}, false).size(), 1u);
        EXPECT_EQ(pieces(), expected);
        ASSERT_EQ(card->shown.size(), 1u);
        // What the card put together from the pieces must equal the whole DER, so no byte is lost
        // or repeated at a border.
        EXPECT_EQ(card->shown[0], attributes.derEncoding());
    }
    expectNothingHeld();
}

TEST_F(VizorelTest, TwoSetsInOneSessionVerifyWithOpenssl)
{
    plug();
    Vizorel device(reader);
    const auto key = withKey(device);
    const auto beginsBefore = pcsc_fake::counters().begins;
    const std::vector<pkcs9::Attributes> sets{attributesOfSize(300), attributesOfSize(60)};
    const auto messages = device.cmsSign(*key, sets, false);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(pcsc_fake::counters().begins - beginsBefore, 1);
    // Eleven bytes take in the whole hash-type command, 5 of header and 6 of data, so it can be
    // compared in full.
    const auto lines = heads(11);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "00 22 C1 B6 03 84 01 02"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "00 22 C1 AA 06 80 01 11 8B 01 02"), 1);
    EXPECT_EQ(lines.back(), "00 22 F3 00");
    // 300 bytes split into 255 and 45; the set of 60 fits in one closing piece.
    EXPECT_EQ(pieces(), (std::vector<std::string>{"A0 255", "80 45", "80 60"}));

    const std::string pem = publicKeyPem(device, *key);
    ASSERT_EQ(card->shown.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(card->shown[i], sets[i].derEncoding());
        const auto signature = messages[i].signerInfos().at(0).signature(pkcs7::STANDARD);
        EXPECT_TRUE(opensslVerifies(pem, card->shown[i], signature)) << i;
        // Each signature must also fail on the other set, which would catch swapped or shared
        // results.
        EXPECT_FALSE(opensslVerifies(pem, card->shown[1 - i], signature)) << i;
    }
    expectNothingHeld();
}

TEST_F(VizorelTest, SignatureHalvesAndEmptyAnswers)
{
    plug(std::make_shared<AnsweringCard>(from_hex("A1 A2 B1 B2")));
    Vizorel device(reader);
    const auto key = withKey(device);
    const auto messages = device.cmsSign(*key, {attributesOfSize(50)}, true);
    // Each half is reversed by itself: A1 A2 | B1 B2 gives A2 A1 | B2 B1, not the fully reversed
    // B2 B1 A2 A1.
    EXPECT_EQ(messages.at(0).signerInfos().at(0).signature(pkcs7::BANK), from_hex("A2 A1 B2 B1"));

    plug(std::make_shared<AnsweringCard>(cardsim::Bytes{}));
    Vizorel silent(reader);
    const auto silentKey = withKey(silent);
    try {
        silent.cmsSign(*silentKey, {attributesOfSize(50)}, false);
        FAIL() << "accepted";
    } catch (const DeviceError& e) {
        // The card answered 9000 but sent no signature, which must surface as an error with code 0
        // rather than as an empty signature.
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_EQ(heads(4).back(), "00 22 F3 00");
    expectNothingHeld();
}

TEST_F(VizorelTest, RefusalsAndCancel)
{
    plug();
    Vizorel device(reader);
    const auto key = withKey(device);
    EXPECT_THROW(device.sign(*key, {{1, 2}}, false), FunctionNotImplemented);
    EXPECT_TRUE(sent().empty());

    device.deleteCachedPassword("k");
    // The missing password must stop the call before any environment or signature command goes
    // out.
    EXPECT_THROW(device.cmsSign(*key, {attributesOfSize(50)}, false), PasswordRequired);
    EXPECT_FALSE(wasSent("00 2A"));
    EXPECT_FALSE(wasSent("00 22"));

    device.setCachedPassword("k", L"pw");
    // The user confirms the first set and declines the second. Both are shown, yet the call
    // throws, so the first signature is not returned either.
    card->decisions = {true, false};
    pcsc_fake::clear_transcript();
    EXPECT_THROW(device.cmsSign(*key, {attributesOfSize(50), attributesOfSize(70)}, false), FunctionCanceled);
    EXPECT_EQ(card->shown.size(), 2u);
    EXPECT_EQ(heads(4).back(), "00 22 F3 00");
    expectNothingHeld();
}

TEST_F(VizorelTest, FontSize)
{
    plug();
    Vizorel device(reader);
    EXPECT_TRUE(device.setTrustSignFontSize(16));
    EXPECT_EQ(card->font_size, 16);
    EXPECT_EQ(sent().back(), from_hex("BF BF 00 10"));
    EXPECT_FALSE(device.setTrustSignFontSize(99));
    EXPECT_EQ(card->font_size, 16);
    expectNothingHeld();
}

} // namespace
