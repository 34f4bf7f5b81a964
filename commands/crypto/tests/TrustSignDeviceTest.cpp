// Id 141 through the real provider on a simulated visual-confirmation device in the in-process PC/SC
// service.
#include "commands/crypto/tests/CommandTestSupport.h"

#include "provider/facade/CryptoProviderRU.h"
#include "testing/cardsim/vizorel_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

TEST(TrustSignDevice, VisualConfirmationDeviceSupportsTrustedSigning)
{
    pcsc_fake::reset();
    pcsc_fake::add_reader("ORVEX Vizorel 00 00");
    pcsc_fake::insert_card("ORVEX Vizorel 00 00", std::make_shared<cardsim::VizorelCard>(),
                           SCARD_PROTOCOL_T1);
    const auto provider = std::make_shared<CryptoProviderRU>();
    const auto stores = provider->keyStoreList(0);
    ASSERT_EQ(stores.size(), 1u);
    provider->selectKeyStore(0, stores[0], false);
    static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "bank.example", "");
    CryptoProviderCommand command(json_api::CommandId(141), nlohmann::json::object(), provider, properties,
                                  false, false);
    command.execute();
    EXPECT_EQ(command.error().code(), 0) << command.error().what();
    EXPECT_EQ(command.result(), true);
    pcsc_fake::reset();
}
