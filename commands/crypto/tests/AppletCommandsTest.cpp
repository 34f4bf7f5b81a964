// The key-store and key commands through transmit, on the maker's applet simulated behind the
// in-process PC/SC service; the session's provider is the real one.

#include "api/entry/SystemHost.h"
#include "api/testing/ApiTestSupport.h"
#include "commands/crypto/tests/TransmitSession.h"
#include "base/json/BinaryFormat.h"
#include "base/l10n/SignerTexts.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "testing/cardsim/pelmo2key_card.h"
#include "testing/pcsc_fake/pcsc_fake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

namespace s = toolkit::scripted;
using nlohmann::json;

// The fake service is given this name and command 113 must answer it back, so both sides of that
// check share one constant.
constexpr char READER[] = "Orvex Pelmo2Key 00 00";
// The PIN dialog test looks this reference up in the simulated card to read its try counter.
constexpr std::uint8_t PIN_REFERENCE = 0x7F;

using transmit_session::openLegacySession;
using transmit_session::openSession;
using transmit_session::run;

class AppletCommandsTest : public ::testing::Test
{
  protected:
    void SetUp() override { ORVEX_API_REQUIRE_TEST_USER(); }

    // Runs body as the test user with one reader holding a fresh applet and English answers.
    template <class Body> void withApplet(Body body)
    {
        apitest::asTestUser([&] {
            orvex_signer::localization().setLanguage(Language::EN);
            // Cleared before the reader is added and again after the body, so a reader left by one
            // test does not reach the next even if a body ends early.
            pcsc_fake::reset();
            pcsc_fake::add_reader(READER);
            // The reader and the body share this one object, so a test can read counters on it
            // that the commands have changed meanwhile.
            const auto card = std::make_shared<cardsim::Pelmo2KeyCard>();
            pcsc_fake::insert_card(READER, card, SCARD_PROTOCOL_T1);
            body(*card);
            pcsc_fake::reset();
        });
    }
};

// Follows the selection through its changes: 100 gives the device id, 109 and 101 select by it,
// 108 describes the current store, and 106 drops it.
TEST_F(AppletCommandsTest, ReadersStoresAndSelection)
{
    withApplet([](cardsim::Pelmo2KeyCard&) {
        const std::string session = openSession();
        EXPECT_EQ(run(113, json::object(), session).result, json({READER}));

        // The id found here drives the rest of the test, so the checks on it are fatal: indexing
        // an empty list would make the later results meaningless.
        const JsonAnswer ids = run(100, json::object(), session);
        ASSERT_EQ(ids.error.code(), 0) << ids.error.what();
        ASSERT_EQ(ids.result.size(), 1u);
        const std::string device = ids.result[0];

        // The list describes the device and leaves nothing selected, as before.
        const JsonAnswer list = run(111, json::object(), session);
        ASSERT_EQ(list.error.code(), 0) << list.error.what();
        ASSERT_EQ(list.result.size(), 1u);
        EXPECT_EQ(list.result[0]["id"], device);
        // 347 is the answer when no store is current; the same code comes back below after 106.
        EXPECT_EQ(run(108, json::object(), session).error.code(), 347);

        // "id" wins over "deviceId".
        const JsonAnswer selected = run(109, {{"deviceId", "absent"}, {"id", device}}, session);
        ASSERT_EQ(selected.error.code(), 0) << selected.error.what();
        EXPECT_EQ(selected.result, list.result[0]);
        // 101 selects like 109 but answers the id alone, not the whole description.
        EXPECT_EQ(run(101, {{"deviceId", device}}, session).result, json(device));
        EXPECT_EQ(run(102, json::object(), session).result, list.result[0]["chipType"]);

        // After 111 the selection that was current comes back.
        EXPECT_EQ(run(111, json::object(), session).error.code(), 0);
        EXPECT_EQ(run(108, json::object(), session).result["id"], device);

        // An id that no device has answers 301, with the requested id as the error's data.
        const JsonAnswer absent = run(109, {{"deviceId", "0000000000ABCD"}}, session);
        EXPECT_EQ(absent.error.code(), 301) << absent.error.what();
        EXPECT_EQ(absent.error.data(), "0000000000ABCD");

        // 106 empties the selection, which 108 then confirms with 347. Running it again with
        // nothing selected still answers an empty object, not an error.
        EXPECT_EQ(run(106, json::object(), session).result, json::object());
        EXPECT_EQ(run(108, json::object(), session).error.code(), 347);
        EXPECT_EQ(run(106, json::object(), session).result, json::object());
    });
}

// Keys made in legacy mode carry the fixed password: the service logs in with it later.
TEST_F(AppletCommandsTest, LegacyKeyOpensWithTheFixedPassword)
{
    withApplet([](cardsim::Pelmo2KeyCard&) {
        const std::string session = openLegacySession();
        const std::string device = run(100, json::object(), session).result.at(0);
        // The store has to be current before 130 makes a key in it. No PIN command is run in
        // between in this legacy session.
        ASSERT_EQ(run(101, {{"id", device}}, session).error.code(), 0);

        // The answer is the new key's public key, as 125 gives it for the current key in any format.
        const JsonAnswer made =
            run(130, {{"systemId", 7}, {"keyAlias", "legacy key"}, {"oid", "1.2.643.2.2.35.1"}}, session);
        ASSERT_EQ(made.error.code(), 0) << made.error.what();
        // The request named no format and the answer is read as hexadecimal; the base64 answer
        // further down must decode to these same bytes.
        const std::vector<std::uint8_t> key = conv::format_to_binary(made.result.get<std::string>(), "hex");
        EXPECT_EQ(key.size(), 64u);
        // A buffer of the right length that was never filled would pass the size check, so the
        // contents are checked too.
        EXPECT_NE(key, std::vector<std::uint8_t>(64, 0));
        EXPECT_EQ(run(125, json::object(), session).result, made.result);
        const JsonAnswer base64 = run(125, {{"format", "base64"}}, session);
        ASSERT_EQ(base64.error.code(), 0) << base64.error.what();
        EXPECT_EQ(conv::format_to_binary(base64.result.get<std::string>(), "base64"), key);
        EXPECT_EQ(run(127, json::object(), session).result["keyAlias"], "legacy key");
        EXPECT_EQ(run(127, json::object(), session).result["signAlgorithmOid"], "1.2.643.2.2.19");

        // After 126 the key is picked again by its alias. 123 then answers false until 124 has
        // taken the right password; the wrong one answers 315 and does not prevent the next
        // attempt.
        EXPECT_EQ(run(126, json::object(), session).result, json::object());
        EXPECT_EQ(run(122, {{"keyAlias", "legacy key"}}, session).error.code(), 0);
        EXPECT_EQ(run(123, json::object(), session).result, json(false));
        EXPECT_EQ(run(124, {{"password", "000000"}}, session).error.code(), 315);
        EXPECT_EQ(run(124, {{"password", "480259"}}, session).result, json::object());
        EXPECT_EQ(run(123, json::object(), session).result, json(true));

        // The key is given the number 42. "42abc" still finds it, because the text after the
        // leading digits does not count, while "41" matches no key and answers 1000.
        EXPECT_EQ(run(132, {{"externalKeyId", "42"}}, session).result, json::object());
        EXPECT_EQ(run(121, {{"externalKeyId", "42abc"}}, session).result, json::object());
        EXPECT_EQ(run(121, {{"externalKeyId", "41"}}, session).error.code(), 1000);
        EXPECT_EQ(run(134, {{"newKeyAlias", "renamed"}}, session).result, json::object());
        // Renaming must leave the external id alone, so the list is checked for both the new alias
        // and the number set before it.
        const JsonAnswer keys = run(120, json::object(), session);
        ASSERT_EQ(keys.result.size(), 1u);
        EXPECT_EQ(keys.result[0]["keyAlias"], "renamed");
        EXPECT_EQ(keys.result[0]["externalKeyId"], "42");
        // 135 removes the current key, the only one on the card, so the list that follows is
        // empty.
        EXPECT_EQ(run(135, json::object(), session).result, json::object());
        EXPECT_EQ(run(120, json::object(), session).result, json::array());
    });
}

// A wrong PIN typed into the dialog costs the device one try; the right one then opens the store.
TEST_F(AppletCommandsTest, PinDialogWrongThenRightSpendsOneTry)
{
    withApplet([](cardsim::Pelmo2KeyCard& card) {
        const std::string legacy = openLegacySession();
        const std::string device = run(100, json::object(), legacy).result.at(0);
        ASSERT_EQ(run(101, {{"id", device}}, legacy).error.code(), 0);
        // A legacy session takes the new PIN from the params, with no window steps scripted. This
        // sets the PIN that the dialogs below have to match.
        ASSERT_EQ(run(105, {{"newPin", "12345678"}}, legacy).error.code(), 0);

        // Installed only once the legacy part is done, and removed at the end of the body. The
        // test keeps its own pointer so it can add steps before each dialog and count the ones
        // left.
        const auto scripted = std::make_shared<s::ScriptedToolkit>();
        toolkit::install(scripted);
        const std::string session = openSession();
        ASSERT_EQ(run(101, {{"id", device}}, session).error.code(), 0);
        // The counter is read through this pointer from here on, so a missing reference must stop
        // the test first.
        ASSERT_NE(card.reference(PIN_REFERENCE), nullptr);
        const int before = card.reference(PIN_REFERENCE)->tries;
        // The dialog stays open after a refused PIN, so Escape is needed to close it; the command
        // then answers 325.
        scripted->addWindowSteps({s::type("87654321"), s::pressReturn(), s::pressEscape()});
        EXPECT_EQ(run(104, json::object(), session).error.code(), 325);
        EXPECT_EQ(card.reference(PIN_REFERENCE)->tries, before - 1);

        scripted->addWindowSteps({s::type("87654321"), s::pressReturn(), s::type("12345678"), s::pressReturn()});
        // Outside legacy mode the "pinCode" in the params has no effect: the login succeeds on the
        // PIN typed second.
        const JsonAnswer login = run(104, {{"pinCode", "ignored"}}, session);
        EXPECT_EQ(login.error.code(), 0) << login.error.what();
        // No step may be left over, which shows that the dialog really asked twice.
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);
        // The accepted PIN restores the counter to its maximum, undoing the two wrong attempts
        // made so far.
        EXPECT_EQ(card.reference(PIN_REFERENCE)->tries, card.reference(PIN_REFERENCE)->max_tries);
        toolkit::install(nullptr);
    });
}

// Once the PIN is no longer the default only the new PIN is asked for; the device then takes what was
// typed, and only that.
TEST_F(AppletCommandsTest, SetPinDialogGivesTheDeviceWhatWasTyped)
{
    withApplet([](cardsim::Pelmo2KeyCard&) {
        const std::string legacy = openLegacySession();
        const std::string device = run(100, json::object(), legacy).result.at(0);
        ASSERT_EQ(run(101, {{"id", device}}, legacy).error.code(), 0);
        ASSERT_EQ(run(105, {{"newPin", "12345678"}}, legacy).error.code(), 0);

        const auto scripted = std::make_shared<s::ScriptedToolkit>();
        toolkit::install(scripted);
        const std::string session = openSession();
        const JsonAnswer store = run(109, {{"id", device}}, session);
        ASSERT_EQ(store.error.code(), 0) << store.error.what();
        EXPECT_EQ(store.result["isUserPinDefault"], false);
        // The store is opened with the current PIN first; the steps for 105 below therefore
        // contain the new PIN only.
        scripted->addWindowSteps({s::type("12345678"), s::pressReturn()});
        ASSERT_EQ(run(104, json::object(), session).error.code(), 0);
        // The new PIN is entered twice, with a click between the two entries. Both must agree with
        // what the last session logs in with.
        scripted->addWindowSteps({s::type("Abcdef12"), s::click(5), s::type("Abcdef12"), s::pressReturn()});
        const JsonAnswer changed = run(105, json::object(), session);
        EXPECT_EQ(changed.error.code(), 0) << changed.error.what();
        EXPECT_EQ(scripted->windowStepsLeft(), 0u);
        toolkit::install(nullptr);

        // A new legacy session asks the card itself, since there "pinCode" is used without a
        // dialog. The old PIN must fail before the new one is accepted.
        const std::string check = openLegacySession();
        ASSERT_EQ(run(101, {{"id", device}}, check).error.code(), 0);
        EXPECT_NE(run(104, {{"pinCode", "12345678"}}, check).error.code(), 0);
        EXPECT_EQ(run(104, {{"pinCode", "Abcdef12"}}, check).error.code(), 0);
    });
}

} // namespace
