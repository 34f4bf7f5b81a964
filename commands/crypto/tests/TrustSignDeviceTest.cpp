// Ids 141 and 142 through the real provider on a simulated visual-confirmation device in the in-process
// PC/SC service.
#include "commands/crypto/tests/CaseTestSupport.h"

#include "provider/facade/CryptoProviderRU.h"
#include "testing/cardsim/vizorel_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

namespace
{

// Puts a simulated visual-confirmation card in a fake reader and sends commands 141 and 142
// through the real provider, so a test can compare the command's answer with the state the card
// ends up in. The fixture keeps its own pointer to the inserted card, and tests use it to set
// limits and read the font size back. Card and provider are new for each test, but the PC/SC
// service is shared, so it is reset before and after.
class VisualConfirmationDevice : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pcsc_fake::reset();
        pcsc_fake::add_reader(READER);
        pcsc_fake::insert_card(READER, card, SCARD_PROTOCOL_T1);
        const auto stores = provider->keyStoreList(0);
        ASSERT_EQ(stores.size(), 1u);
        provider->selectKeyStore(0, stores[0], false);
    }
    void TearDown() override { pcsc_fake::reset(); }

    CaseAnswer run(std::uint32_t id, const nlohmann::json& params) { return runCase(id, params, provider); }

    static constexpr const char* READER = "ORVEX Vizorel 00 00";
    std::shared_ptr<cardsim::VizorelCard> card = std::make_shared<cardsim::VizorelCard>();
    std::shared_ptr<CryptoProviderRU> provider = std::make_shared<CryptoProviderRU>();
};

TEST_F(VisualConfirmationDevice, SupportsTrustedSigning)
{
    const auto command = run(141, nlohmann::json::object());
    EXPECT_EQ(command.code, 0) << command.message;
    EXPECT_EQ(command.result, true);
}

TEST_F(VisualConfirmationDevice, FontSizeReachesTheDeviceAsItsLowByte)
{
    // Raised so that 44 fits: 300 is 0x12C, and its low byte 0x2C is 44. 20 and 8 fit in one byte
    // and arrive unchanged.
    card->max_font_size = 64;
    struct Row {
        std::int64_t given;
        int onDevice;
    };
    for (const Row row : {Row{20, 20}, Row{300, 44}, Row{8, 8}}) {
        const auto command = run(142, {{"fontSize", row.given}});
        EXPECT_EQ(command.code, 0) << command.message;
        EXPECT_EQ(command.result, true) << row.given;
        EXPECT_EQ(card->font_size, row.onDevice) << row.given;
    }
}

TEST_F(VisualConfirmationDevice, ASizeTheDeviceRefusesIsFalse)
{
    // 300 gives 44, above what this screen shows: the device refuses and keeps its size.
    const auto command = run(142, {{"fontSize", 300}});
    EXPECT_EQ(command.code, 0) << command.message;
    EXPECT_EQ(command.result, false);
    EXPECT_EQ(card->font_size, 12);
    // 2 arrives as it is, yet is refused too, while 8 was accepted above: the device also has a
    // lower limit.
    EXPECT_EQ(run(142, {{"fontSize", 2}}).result, false);
    EXPECT_EQ(card->font_size, 12);
}

} // namespace
