/*
 * Runs crypto commands by numeric id and checks what happens around their cases rather than inside
 * them. A test scripts answers or failures on the fake provider, builds a command on it, calls
 * execute(), then reads the command's error and result and the fake's call log. The log matters as
 * much as the answer, since it shows whether the store was asked for and whether the earlier
 * selection was put back. Some tests skip execute() and call the command's helpers directly, such
 * as the key-access check and the dialog callbacks.
 */
#include "commands/crypto/tests/CommandTestSupport.h"

#include "api/json/ResultEncoding.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using fake::FakeCryptoProvider;

class FrameTest : public ::testing::Test
{
  protected:
    // The message texts below are compared in English, so the language must be set before the
    // command runs.
    void SetUp() override { setAllLanguages(Language::EN); }
    void TearDown() override { setAllLanguages(Language::RU); }

    // GoogleTest builds a new fixture for each test, so the call log starts empty. Tests that loop
    // over ids make their own provider per id, or the counts would add up.
    std::shared_ptr<FakeCryptoProvider> provider = std::make_shared<FakeCryptoProvider>();
};

TEST_F(FrameTest, KeyStoreInfoAnswersTheStoreObject)
{
    provider->returns("getKeyStoreInfo", tokenStore());
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_EQ(command.result(), nlohmann::json(tokenStore()));
    EXPECT_EQ(command.result()["shortName"], "Rutoken");
    // The whole log is compared: this id reads the store once and neither saves nor restores a
    // selection.
    EXPECT_EQ(provider->operations(), std::vector<std::string>{"getKeyStoreInfo"});
}

// Ids outside the family and ids whose case is not in this build answer 201 without touching the
// provider (the key-access ids ask for the store first, see below).
TEST_F(FrameTest, IdsWithoutACaseAnswerUnknownCommand)
{
    for (const std::uint32_t id : {0u, 1u, 107u, 110u, 154u, 185u, 505u}) {
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        auto command = cryptoCommand(id, fresh);
        command.execute();
        EXPECT_EQ(command.error().code(), 201) << id;
        EXPECT_STREQ(command.error().what(), "Unknown command") << id;
        EXPECT_EQ(command.error().data(), "") << id;
        EXPECT_TRUE(fresh->calls().empty()) << id;
    }
}

TEST_F(FrameTest, NoProviderAnswersContextNotInitialized)
{
    static const ClientProperties properties("/nonexistent/orvex-test-properties", false, "", "");
    // 111 is one of the ids that save the selection first, which already needs a provider, so the
    // null check has to come before that step.
    for (const std::uint32_t id : {108u, 111u, 201u}) {
        CryptoProviderCommand command(json_api::CommandId(id), nlohmann::json::object(), nullptr, properties,
                                      false, false);
        command.execute();
        EXPECT_EQ(command.error().code(), 300) << id;
        EXPECT_STREQ(command.error().what(), "context not initialized") << id;
        EXPECT_EQ(command.error().data(), "") << id;
    }
}

// The key-access ids ask for the current store before their case runs; a failure there changes nothing.
TEST_F(FrameTest, KeyAccessCheckAsksForTheStoreAndIgnoresItsFailure)
{
    for (const std::uint32_t id : {139u, 140u, 170u, 171u, 175u, 177u, 179u, 182u}) {
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        // This failure is scripted for one call and the check uses it up. The count of 1 shows
        // that the case itself does not ask again.
        fresh->throws("getKeyStoreInfo", KeyStoreNotSelected());
        auto command = cryptoCommand(id, fresh);
        command.execute();
        EXPECT_EQ(fresh->count("getKeyStoreInfo"), 1u) << id;
        EXPECT_NE(command.error().code(), 347) << id; // the case's answer, not the check's
    }
    // Not in legacy mode, and not for the signing ids unless they sign.
    for (const auto& [id, legacy] :
         std::vector<std::pair<std::uint32_t, bool>>{{125, true}, {143, false}, {144, false}}) {
        // Id 125 does ask for the store outside legacy mode, as the next test shows, so the zero
        // here comes from the legacy flag.
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        auto command = cryptoCommand(id, fresh, legacy);
        command.execute();
        EXPECT_EQ(fresh->count("getKeyStoreInfo"), 0u) << id;
    }
}

// Calls the check directly because execute() would hide the difference: here the exception must
// reach the caller instead of being dropped.
TEST_F(FrameTest, SigningCheckLetsTheFailureThrough)
{
    for (const std::uint32_t id : {143u, 144u, 501u, 504u, 125u}) {
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        fresh->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
        auto command = cryptoCommand(id, fresh);
        EXPECT_THROW(command.isKeyAccessRequired({1, 2}, true), KeyStoreNotSelected) << id;
    }
    const auto fresh = std::make_shared<FakeCryptoProvider>();
    auto command = cryptoCommand(143, fresh);
    // The count follows the second argument and the mode: false does not ask for the store, true
    // asks once, and true in legacy mode leaves the count at 1.
    EXPECT_FALSE(command.isKeyAccessRequired({}, false));
    EXPECT_FALSE(command.isKeyAccessRequired({}, true));
    EXPECT_EQ(fresh->count("getKeyStoreInfo"), 1u);
    auto legacy = cryptoCommand(143, fresh, true);
    EXPECT_FALSE(legacy.isKeyAccessRequired({}, true));
    EXPECT_EQ(fresh->count("getKeyStoreInfo"), 1u);
}

// The alias is enough, because the restore selects the key again by its alias.
KeyInfo keyNamed(const std::string& alias)
{
    KeyInfo key;
    key.keyAlias = alias;
    return key;
}

// The state-preserving ids put back the store and key they found, whatever the command did meanwhile,
// and a restore that fails does not change the answer.
TEST_F(FrameTest, PreservingIdsRestoreTheSelection)
{
    for (const std::uint32_t id : {111u, 176u, 500u, 501u, 502u, 503u, 504u}) {
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        fresh->alwaysReturns("getKeyStoreInfo", tokenStore("Rutoken", "A"));
        fresh->alwaysReturns("getKeyInfo", keyNamed("k"));
        auto command = cryptoCommand(id, fresh);
        command.execute();
        const auto restore = fresh->calls();
        // Must stop the test here: with fewer than three calls, end() - 3 below would point before
        // the start of the log.
        ASSERT_GE(restore.size(), 3u) << id;
        // The cases make different calls in between, so just the last three, which are the
        // restore, are compared.
        const auto tail = std::vector<fake::Call>(restore.end() - 3, restore.end());
        EXPECT_EQ(tail[0].operation, "forgetKeyStore") << id;
        EXPECT_EQ(tail[1].operation, "selectKeyStore") << id;
        EXPECT_EQ(tail[1].arguments, (std::vector<std::string>{"0", "A", "false"})) << id;
        EXPECT_EQ(tail[2].operation, "setKey") << id;
        EXPECT_EQ(tail[2].arguments, std::vector<std::string>{"k"}) << id;
        // The store is read before the case runs; read later, it could already be the one the
        // command selected.
        EXPECT_EQ(restore[0].operation, "getKeyStoreInfo") << id;
    }
}

TEST_F(FrameTest, NothingSelectedBeforeLeavesNothingSelected)
{
    provider->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
    auto command = cryptoCommand(111, provider);
    command.execute();
    // The failed read means there is no store to go back to, and the key is not asked for.
    // keyStoreList is the case's own call; forgetKeyStore still runs, so a store selected by the
    // case would not stay behind.
    EXPECT_EQ(provider->operations(),
              (std::vector<std::string>{"getKeyStoreInfo", "keyStoreList", "forgetKeyStore"}));
}

TEST_F(FrameTest, StoreWithoutKeyRestoresTheStoreOnly)
{
    provider->alwaysReturns("getKeyStoreInfo", tokenStore("Rutoken", "A"));
    provider->alwaysThrows("getKeyInfo", KeyNotSelected());
    auto command = cryptoCommand(176, provider);
    command.execute();
    // With empty parameters this case makes no provider calls of its own, so the log is two reads
    // and two restore steps. setKey is absent because no key was found at the start.
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"getKeyStoreInfo", "getKeyInfo",
                                                                "forgetKeyStore", "selectKeyStore"}));
}

TEST_F(FrameTest, FailingRestoreLeavesTheAnswerAlone)
{
    // Runs the same command with and without a failing restore, so the expected answer need not be
    // spelled out.
    const auto run = [](bool restoreFails) {
        const auto fresh = std::make_shared<FakeCryptoProvider>();
        fresh->alwaysReturns("getKeyStoreInfo", tokenStore("Rutoken", "gone"));
        fresh->alwaysReturns("getKeyInfo", keyNamed("k"));
        if (restoreFails)
            fresh->alwaysThrows("selectKeyStore", DeviceNotFound("gone"));
        auto command = cryptoCommand(111, fresh);
        command.execute();
        if (restoreFails) {
            // Once the store cannot be selected, the key is not tried: its alias belongs to that
            // store.
            EXPECT_EQ(fresh->count("setKey"), 0u);
        }
        return std::make_pair(command.error().code(), command.result());
    };
    EXPECT_EQ(run(true), run(false));
}

TEST_F(FrameTest, OtherIdsLeaveTheSelectionAlone)
{
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    auto command = cryptoCommand(108, provider);
    command.execute();
    EXPECT_EQ(provider->count("forgetKeyStore"), 0u);
    // Reading the key is the second step of saving a selection, so a zero here shows that the
    // saving did not start either.
    EXPECT_EQ(provider->count("getKeyInfo"), 0u);
}

TEST_F(FrameTest, DeviceNotFoundAnswerSetDirectly)
{
    auto command = cryptoCommand(108, provider);
    // Sets the answer without execute(). With an id the code is 301 and the id is the error data;
    // the empty id further down replaces that answer with the general code 355 and no data.
    command.setDeviceNotFoundError("0A1B");
    EXPECT_EQ(command.error().code(), 301);
    EXPECT_EQ(command.error().data(), "0A1B");
    EXPECT_NE(std::string(command.error().what()).find("0A1B"), std::string::npos);
    EXPECT_TRUE(command.isDone());
    command.setDeviceNotFoundError("");
    EXPECT_EQ(command.error().code(), 355);
    EXPECT_STREQ(command.error().what(), "Device not found");
    EXPECT_EQ(command.error().data(), "");
}

TEST_F(FrameTest, DialogCallbacksReachTheProvider)
{
    auto command = cryptoCommand(105, provider);
    command.checkLoginPinCallback()(L"1234");
    command.checkLoginPasswordCallback()(L"пароль");
    // True means the current PIN is tried first, which gives two calls: setPin with 1111, then
    // changePin with 2222. False ignores the empty current PIN and goes straight to changePin.
    command.checkChangePinCallback(true)(L"1111", L"2222", L"2222");
    command.checkChangePinCallback(false)(L"", L"3333", L"3333");
    // Just the old password is tried here; the new one is not sent to the provider by this
    // callback.
    command.checkChangePasswordCallback()(L"old", L"new", L"new");
    const auto calls = provider->calls();
    std::vector<std::pair<std::string, std::string>> seen;
    // Five callbacks leave six calls. The wide strings arrive as UTF-8, which the Cyrillic
    // password checks.
    for (const auto& call : calls)
        seen.emplace_back(call.operation, call.arguments.at(0));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"setPin", "1234"},
                                                                      {"setKeyPassword", "пароль"},
                                                                      {"setPin", "1111"},
                                                                      {"changePin", "2222"},
                                                                      {"changePin", "3333"},
                                                                      {"setKeyPassword", "old"}}));
}

// A failing action reaches the dialog, which shows it.
TEST_F(FrameTest, CallbackFailuresPassThrough)
{
    provider->throws("setPin", InvalidPassword(2));
    auto command = cryptoCommand(104, provider);
    EXPECT_THROW(command.checkChangePinCallback(true)(L"1", L"2", L"2"), InvalidPassword);
    // The refused current PIN must end the callback before the new PIN is sent.
    EXPECT_EQ(provider->count("changePin"), 0u);
}

} // namespace
