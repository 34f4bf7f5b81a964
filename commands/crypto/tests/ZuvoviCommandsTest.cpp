// The key-store commands through transmit on a ZE_ZIZ O Dadozu token: the system's own module (its test
// form) with the simulated token in a reader of the in-process PC/SC service; the session's provider is
// the real one. A token fresh from the factory still has its factory PIN, which the user replaces.
#include "api/entry/SystemHost.h"
#include "api/testing/ApiTestSupport.h"
#include "commands/crypto/tests/TransmitSession.h"
#include "base/l10n/SignerTexts.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "testing/didavo_sim/sim_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace
{

namespace s = toolkit::scripted;
using nlohmann::json;

const std::string FACTORY_PIN = "70917095";

using transmit_session::openLegacySession;
using transmit_session::openSession;
using transmit_session::run;

class ZuvoviCommandsTest : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }

    // Runs body as the test user with a token that still has its factory PIN in the reader, selected in a
    // session of the kind asked for; English answers.
    template <class Body> void withFreshToken(bool legacy, Body body)
    {
        apitest::asTestUser([&] {
            orvex_signer::localization().setLanguage(Language::EN);
            pcsc_fake::reset();
            pcsc_fake::add_reader(didavo_sim::READER);
            std::shared_ptr<cardsim::VuderCard> card(
                cardsim::VuderCard::personalised(didavo_sim::referenceOf(FACTORY_PIN),
                                                 didavo_sim::referenceOf(didavo_sim::SO_PIN))
                    .release());
            card->serial = {'V', 'D', 'K', '0', '0', '0', '0', '1', '2', '3', '4', '5', '6'};
            pcsc_fake::insert_card(didavo_sim::READER, card);
            const std::string session = legacy ? openLegacySession() : openSession();
            placeModuleWhereTheHostLooks();
            const JsonAnswer ids = run(100, json::object(), session);
            ASSERT_EQ(ids.error.code(), 0) << ids.error.what();
            ASSERT_EQ(ids.result.size(), 1u) << ids.result.dump();
            device = ids.result[0];
            const JsonAnswer store = run(109, {{"id", device}}, session);
            ASSERT_EQ(store.error.code(), 0) << store.error.what();
            EXPECT_EQ(store.result["isUserPinDefault"], true);
            EXPECT_EQ(run(102, json::object(), session).result, store.result["chipType"]);
            body(*card, session);

            didavo_sim::removeToken();
            card.reset();
            pcsc_fake::reset();
        });
    }

    std::string device;

    // The host names the own module's place in the user's folders once a session is open: the module's
    // test form goes there.
    static void placeModuleWhereTheHostLooks()
    {
        const std::filesystem::path target = pkcs11Vuder();
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(DIDAVO_SIM_PATH, target, std::filesystem::copy_options::overwrite_existing);
    }

    // The token now takes exactly this PIN: the user PIN it holds is its reference, a legacy login with the
    // factory PIN is refused and one with the new PIN opens it, and the PIN is no longer the default.
    void takesOnly(cardsim::VuderCard& card, const std::string& pin)
    {
        EXPECT_EQ(card.secret(cardsim::VuderCard::USER_PIN).value, didavo_sim::referenceOf(pin));
        const std::string check = openLegacySession();
        const JsonAnswer store = run(109, {{"id", device}}, check);
        ASSERT_EQ(store.error.code(), 0) << store.error.what();
        EXPECT_EQ(store.result["isUserPinDefault"], false);
        EXPECT_NE(run(104, {{"pinCode", FACTORY_PIN}}, check).error.code(), 0);
        const JsonAnswer login = run(104, {{"pinCode", pin}}, check);
        EXPECT_EQ(login.error.code(), 0) << login.error.what();
    }
};

// While the PIN is the factory one the dialog asks for it before the new PIN.
TEST_F(ZuvoviCommandsTest, FactoryPinChangedThroughTheDialog)
{
    withFreshToken(false, [this](cardsim::VuderCard& card, const std::string& session) {
        const auto scripted = std::make_shared<s::ScriptedToolkit>();
        toolkit::install(scripted);
        scripted->addWindowSteps({s::type(FACTORY_PIN), s::click(4), s::type("Abcdef12"), s::click(5),
                                  s::type("Abcdef12"), s::pressReturn()});
        const JsonAnswer changed = run(105, json::object(), session);
        EXPECT_EQ(changed.error.code(), 0) << changed.error.what();
        EXPECT_EQ(changed.result, json::object());
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);

        // Once changed, only the new PIN is asked for (twice, no current PIN).
        const std::string next = openSession();
        const JsonAnswer store = run(109, {{"id", device}}, next);
        ASSERT_EQ(store.error.code(), 0) << store.error.what();
        EXPECT_EQ(store.result["isUserPinDefault"], false);
        scripted->addWindowSteps({s::type("Abcdef12"), s::pressReturn()});
        ASSERT_EQ(run(104, json::object(), next).error.code(), 0);
        scripted->addWindowSteps({s::type("Qwerty78"), s::click(5), s::type("Qwerty78"), s::pressReturn()});
        EXPECT_EQ(run(105, json::object(), next).error.code(), 0);
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);
        toolkit::install(nullptr);
        takesOnly(card, "Qwerty78");
    });
}

// A wrong factory PIN typed into the dialog costs the token one try and changes nothing; cancelling ends
// the command with 325.
TEST_F(ZuvoviCommandsTest, WrongCurrentPinInTheDialogSpendsOneTry)
{
    withFreshToken(false, [this](cardsim::VuderCard& card, const std::string& session) {
        const auto scripted = std::make_shared<s::ScriptedToolkit>();
        toolkit::install(scripted);
        const int before = card.secret(cardsim::VuderCard::USER_PIN).tries;
        scripted->addWindowSteps({s::type("11111111"), s::click(4), s::type("Abcdef12"), s::click(5),
                                  s::type("Abcdef12"), s::pressReturn(), s::pressEscape()});
        EXPECT_EQ(run(105, json::object(), session).error.code(), 325);
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);
        toolkit::install(nullptr);
        EXPECT_EQ(card.secret(cardsim::VuderCard::USER_PIN).tries, before - 1);
        EXPECT_EQ(card.secret(cardsim::VuderCard::USER_PIN).value, didavo_sim::referenceOf(FACTORY_PIN));
    });
}

// A legacy page names the new PIN itself; the store logs in with the factory PIN on its own.
TEST_F(ZuvoviCommandsTest, LegacyChangeFromTheFactoryPin)
{
    withFreshToken(true, [this](cardsim::VuderCard& card, const std::string& session) {
        const JsonAnswer changed = run(105, {{"newPin", "24681357"}}, session);
        EXPECT_EQ(changed.error.code(), 0) << changed.error.what();
        takesOnly(card, "24681357");
    });
}

} // namespace
