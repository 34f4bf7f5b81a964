/*
 * Runs the key store commands, numbered between 100 and 113, on a fake provider and checks both
 * the answer and the calls that reached the provider. Each test first scripts what provider
 * operations return or throw and, for PIN dialogs, the steps made in the window; then it executes
 * a command and compares the error code, the result and the recorded arguments, which are kept as
 * strings. Answers queued for one operation are used up in the order they were added, so the order
 * of those lines is part of a test. A queued answer goes before a standing one set with
 * alwaysReturns. Replacing the provider in the middle of a test starts a new call record.
 */
#include "commands/crypto/tests/ScriptedWindowsTest.h"

#include "api/json/ResultEncoding.h"
#include "api/security/Security.h"
#include "base/fs/tests/TestSupport.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
using fake::FakeCryptoProvider;
using nlohmann::json;

class KeyStoreCasesTest : public ScriptedWindowsTest
{
  protected:
    // The provider member is read anew on each call, so a test that replaces it needs no other
    // change. The defaults stand for a request without parameters, outside legacy mode.
    CommandAnswer run(std::uint32_t id, const json& params = json::object(), bool legacy = false)
    {
        auto command = cryptoCommand(id, provider, legacy, params);
        command.execute();
        return {command.error(), command.result()};
    }
    // The call index counts per operation from 0, so 1 with "setPin" means the second setPin,
    // whatever ran between. at() throws when there was no such call, so asking for arguments also
    // checks that the call was made.
    std::vector<std::string> arguments(const char* operation, std::size_t call = 0) const
    {
        return provider->calls(operation).at(call).arguments;
    }

    std::shared_ptr<FakeCryptoProvider> provider = std::make_shared<FakeCryptoProvider>();
};

// Only the alias is filled in, because it is what comes back as the argument of setKey when an
// earlier selection is restored.
KeyInfo keyNamed(std::string alias)
{
    KeyInfo key;
    key.keyAlias = std::move(alias);
    return key;
}

// By default the PIN counts as already changed by the user, so a PIN change on such a store asks
// for the new PIN alone. Pass false to get a store that still has its default PIN.
KeyStoreInfo store(KeyStoreType type, std::string id, bool pinChanged = true)
{
    KeyStoreInfo info = tokenStore("Token", std::move(id));
    info.type = type;
    info.userPinChanged = pinChanged;
    // Uses info.id because the id parameter has been moved from by now. Store "A" gets "chip A",
    // which ties the chip type in an answer to one store.
    info.chipType = "chip " + info.id;
    return info;
}

TEST_F(KeyStoreCasesTest, StoreIdsOfTheKindInTheProvidersOrder)
{
    // The ids are out of alphabetical order on purpose: a command that sorted them would answer
    // "a", "b" and fail here.
    provider->returns("keyStoreList", std::vector<std::string>{"b", "a"});
    EXPECT_EQ(run(100, {{"type", 2}}).result(), json({"b", "a"}));
    EXPECT_EQ(arguments("keyStoreList"), std::vector<std::string>{"2"});
    // The single queued list is used up, so the fake now answers with an empty one. The missing
    // "type" reaches the provider as 0.
    EXPECT_EQ(run(100).result(), json::array());
    EXPECT_EQ(arguments("keyStoreList", 1), std::vector<std::string>{"0"});
}

// "id" wins over "deviceId"; "deviceId" alone selects; 101 answers the id, 109 the whole object.
TEST_F(KeyStoreCasesTest, SelectionByIdOrDeviceId)
{
    struct Case {
        std::uint32_t id;
        json params;
        std::string selected;
    };
    for (const Case& c : {Case{109, {{"deviceId", "dev"}}, "dev"}, Case{109, {{"id", "i"}, {"deviceId", "dev"}}, "i"},
                          Case{101, {{"deviceId", "dev"}, {"type", 3}}, "dev"}}) {
        // A new provider for each case keeps the call at index 0 the one made by this case.
        provider = std::make_shared<FakeCryptoProvider>();
        provider->alwaysReturns("getKeyStoreInfo", store(0, c.selected));
        const auto command = run(c.id, c.params);
        EXPECT_EQ(command.error().code(), 0);
        // The three arguments are the type, the id and whether to create a store. The last case
        // gives "3", "dev", "false"; the first two name no type and so give "0".
        EXPECT_EQ(arguments("selectKeyStore"),
                  (std::vector<std::string>{std::to_string(c.params.value("type", 0)), c.selected, "false"}));
        // The expected object has type 0 even where the request could name another, since it is
        // the provider's description that is answered and not the request's parameters.
        EXPECT_EQ(command.result(), c.id == 101 ? json(c.selected) : json(store(0, c.selected)));
    }
}

TEST_F(KeyStoreCasesTest, SelectionWithoutAnIdIsRefusedUnlessCreating)
{
    // Empty strings count as no id at all. The refusal comes before the provider is asked to
    // select anything.
    const auto refused = run(109, {{"id", ""}, {"deviceId", ""}});
    EXPECT_EQ(refused.error().code(), 203);
    EXPECT_EQ(provider->count("selectKeyStore"), 0u);
    EXPECT_TRUE(refused.result() == json::object());

    // With "createNewStore" the id may be missing; it is passed on as an empty string, and the
    // third argument turns to "true".
    const auto created = run(109, {{"createNewStore", true}, {"type", 2}});
    EXPECT_EQ(created.error().code(), 0);
    EXPECT_EQ(arguments("selectKeyStore"), (std::vector<std::string>{"2", "", "true"}));
}

// The device's own serial is not what the page asked for: the answer names the requested id.
TEST_F(KeyStoreCasesTest, AbsentDeviceNamesTheRequestedId)
{
    provider->throws("selectKeyStore", DeviceNotFound("other serial"));
    const auto command = run(109, {{"deviceId", "0A1B"}});
    EXPECT_EQ(command.error().code(), 301);
    EXPECT_EQ(command.error().data(), "0A1B");
    EXPECT_NE(std::string(command.error().what()).find("0A1B"), std::string::npos);
    EXPECT_TRUE(command.result() == json::object());
    // A failed selection ends the command, so no store description is read afterwards.
    EXPECT_EQ(provider->count("getKeyStoreInfo"), 0u);

    // The first exception was used up by the command above, so this one needs its own. With a
    // store being created and no id in the request to name, the same exception answers 355 and not
    // 301.
    provider->throws("selectKeyStore", DeviceNotFound("x"));
    EXPECT_EQ(run(101, {{"createNewStore", true}}).error().code(), 355);
}

// A file key store comes back as the enciphered path it was described with; 101 answers the plain path.
// The path is enciphered with the installation keys of the user running it: the test user's, never
// those in the home of whoever runs the tests.
TEST_F(KeyStoreCasesTest, FileStoreIsSelectedByItsEncipheredPath)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    const int status = testsupport::runAsTestUser([&] {
        const std::string path = "/home/user/keys/store.pse";
        KeyStoreInfo file = store(1, path);
        provider->alwaysReturns("getKeyStoreInfo", file);
        // The path has to be enciphered inside this body: done outside, it would use another
        // user's keys than the command that deciphers it.
        const auto command = run(101, {{"type", 1}, {"id", security::encryptPath(path)}});
        EXPECT_EQ(command.error().code(), 0);
        // The id is deciphered before the selection, so the provider gets the plain path.
        EXPECT_EQ(arguments("selectKeyStore"), (std::vector<std::string>{"1", path, "false"}));
        EXPECT_EQ(command.result(), json(path));

        // An id that cannot be deciphered fails before the provider is reached, so the count stays
        // at the one selection made above. Only a non-zero code is required, not a particular one.
        const auto malformed = run(101, {{"type", 1}, {"id", "not a token"}});
        EXPECT_NE(malformed.error().code(), 0);
        EXPECT_EQ(provider->count("selectKeyStore"), 1u);
        // Folds the expectations that failed in this body into its return value, which is how they
        // reach the status checked below.
        return !::testing::Test::HasFailure();
    });
    EXPECT_EQ(status, 0) << "the test body failed as the test user (see its output above)";
}

// Kinds 5 and 7 name a client property; one never set means no store can be selected.
TEST_F(KeyStoreCasesTest, PropertyNamedStoreNeverSetAnswers347)
{
    for (const int type : {5, 7}) {
        const auto command = run(109, {{"type", type}, {"id", "storeProperty"}});
        EXPECT_EQ(command.error().code(), 347) << type;
    }
    // Both kinds ran on the same provider, so this one count covers the two.
    EXPECT_EQ(provider->count("selectKeyStore"), 0u);
}

TEST_F(KeyStoreCasesTest, ChipTypeAndNoLogin)
{
    provider->alwaysReturns("getKeyStoreInfo", store(0, "A"));
    EXPECT_EQ(run(102).result(), json("chip A"));
    // Normal mode needs no provider at all, even with nothing selected.
    const auto fresh = std::make_shared<FakeCryptoProvider>();
    // The fresh provider throws whenever the store is read. A true answer from 103 therefore shows
    // that normal mode did not depend on it, while legacy mode, which does read it, answers 347.
    fresh->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
    auto normal = cryptoCommand(103, fresh);
    normal.execute();
    EXPECT_EQ(normal.result(), json(true));
    EXPECT_EQ(fresh->count("getKeyStoreInfo"), 0u);
    auto legacy = cryptoCommand(103, fresh, true);
    legacy.execute();
    EXPECT_EQ(legacy.error().code(), 347);

    KeyStoreInfo locked = store(0, "A");
    locked.loginRequired = true;
    provider->returns("getKeyStoreInfo", locked);
    // The answer is the opposite of loginRequired. The first run takes the queued locked store and
    // gives false; the second falls back to the standing store "A" and gives true.
    EXPECT_EQ(run(103, json::object(), true).result(), json(false));
    EXPECT_EQ(run(103, json::object(), true).result(), json(true));
}

TEST_F(KeyStoreCasesTest, NothingSelectedAnswers347)
{
    // A standing exception is needed, as four commands in a row read the store from this one
    // provider.
    provider->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
    for (const std::uint32_t id : {102u, 104u, 105u, 108u}) {
        const auto command = run(id);
        EXPECT_EQ(command.error().code(), 347) << id;
        EXPECT_TRUE(command.result() == json::object()) << id;
    }
}

// Outside legacy mode "pinCode" is ignored and the dialog asks; a wrong PIN keeps it open.
TEST_F(KeyStoreCasesTest, LoginAsksForThePinOutsideLegacyMode)
{
    provider->alwaysReturns("getKeyStoreInfo", store(0, "0A1B"));
    // Thrown once only: the first PIN is rejected and the second goes through.
    provider->throws("setPin", InvalidPassword(2));
    // Both attempts are steps of a single window. If the dialog closed after the wrong PIN, "1234"
    // would have nowhere to go.
    scripted->addWindowSteps({s::type("0000"), s::pressReturn(), s::type("1234"), s::pressReturn()});
    const auto command = run(104, {{"pinCode", "9999"}});
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_EQ(command.result(), json::object());
    const auto pins = provider->calls("setPin");
    // Exactly two calls, "0000" and "1234", prove that the "9999" of the request was not tried.
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].arguments, std::vector<std::string>{"0000"});
    EXPECT_EQ(pins[1].arguments, std::vector<std::string>{"1234"});
}

TEST_F(KeyStoreCasesTest, LegacyLoginPassesThePinWithoutADialog)
{
    run(104, {{"pinCode", "Пин"}}, true);
    // A missing "pinCode" is passed on as an empty PIN, which leaves the decision to the provider.
    run(104, json::object(), true);
    EXPECT_EQ(arguments("setPin", 0), std::vector<std::string>{"Пин"});
    EXPECT_EQ(arguments("setPin", 1), std::vector<std::string>{""});
    EXPECT_EQ(provider->count("getKeyStoreInfo"), 0u);
}

TEST_F(KeyStoreCasesTest, LoginCancelAndNoDisplay)
{
    provider->alwaysReturns("getKeyStoreInfo", store(0, "A"));
    // Text already typed is dropped on Escape: the count at the end of the test shows that "12"
    // did not reach setPin.
    scripted->addWindowSteps({s::type("12"), s::pressEscape()});
    const auto canceled = run(104);
    EXPECT_EQ(canceled.error().code(), 325);
    EXPECT_STREQ(canceled.error().what(), "User canceled PIN-code enter");

    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    for (const std::uint32_t id : {104u, 105u}) {
        const auto headless = run(id);
        EXPECT_EQ(headless.error().code(), 300) << id;
        EXPECT_STREQ(headless.error().what(), "GUI initialization error") << id;
    }
    // The toolkit is installed through a free function and not held by this fixture, so the
    // scripted one has to be put back by hand. The checks above do not stop the test, so this line
    // is reached even when they fail.
    toolkit::install(scripted);
    EXPECT_EQ(provider->count("setPin") + provider->count("changePin"), 0u);
}

// A default PIN is asked for (and given to the store) before the new one; otherwise only the new one.
TEST_F(KeyStoreCasesTest, ChangePinAsksForTheCurrentPinOnlyWhileItIsTheDefault)
{
    provider->returns("getKeyStoreInfo", store(0, "A", false));
    // The window starts in the field for the current PIN; click(4) moves to the new PIN and
    // click(5) to its repetition. In the second half the window starts in the new PIN field, so
    // click(5) alone is enough.
    scripted->addWindowSteps({s::type("12345678"), s::click(4), s::type("Abcdef"), s::click(5), s::type("Abcdef"),
                              s::pressReturn()});
    EXPECT_EQ(run(105).error().code(), 0);
    // The order matters: the current PIN has to be given to the store before the change is asked
    // for.
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"getKeyStoreInfo", "setPin", "changePin"}));
    EXPECT_EQ(arguments("setPin"), std::vector<std::string>{"12345678"});
    EXPECT_EQ(arguments("changePin"), std::vector<std::string>{"Abcdef"});

    provider = std::make_shared<FakeCryptoProvider>();
    provider->returns("getKeyStoreInfo", store(6, "A", true));
    scripted->addWindowSteps({s::type("Qwerty"), s::click(5), s::type("Qwerty"), s::pressReturn()});
    EXPECT_EQ(run(105).result(), json::object());
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"getKeyStoreInfo", "changePin"}));
    EXPECT_EQ(arguments("changePin"), std::vector<std::string>{"Qwerty"});
}

TEST_F(KeyStoreCasesTest, ChangePinOnlyOnStoresThatHaveOne)
{
    // These kinds are refused with 324. Kinds 0 and 6 change their PIN in the test above, and kind
    // 3 gets past this check below.
    for (const KeyStoreType type : {1, 2, 4, 5, 7, 8, 9}) {
        provider->returns("getKeyStoreInfo", store(type, "A"));
        const auto command = run(105);
        EXPECT_EQ(command.error().code(), 324) << type;
    }
    EXPECT_EQ(provider->count("changePin"), 0u);
    // The policy is read before a window opens: lengths out of range are the caller's mistake.
    provider->returns("getKeyStoreInfo", store(3, "A"));
    // The kind is accepted here, so 203 can only come from the minimum length of 2.
    EXPECT_EQ(run(105, {{"passwordPolicy", {{"minLength", 2}}}}).error().code(), 203);
}

TEST_F(KeyStoreCasesTest, LegacyChangePinPassesTheNewPin)
{
    EXPECT_EQ(run(105, {{"newPin", "4321"}}, true).result(), json::object());
    // Legacy mode does not read the store first, so neither its kind nor a default PIN has any
    // effect on the change.
    EXPECT_EQ(provider->operations(), std::vector<std::string>{"changePin"});
    EXPECT_EQ(arguments("changePin"), std::vector<std::string>{"4321"});
}

TEST_F(KeyStoreCasesTest, ForgetEmptiesCachesThenDropsTheSelection)
{
    EXPECT_EQ(run(106).result(), json::object());
    // The whole list is compared, so swapping the two calls or adding a third would fail.
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"clearKeyStoreCache", "forgetKeyStore"}));
}

// Each store is selected to describe it; the frame then puts the earlier selection back.
TEST_F(KeyStoreCasesTest, ListDescribesEveryStoreAndRestoresTheSelection)
{
    // This first answer goes to the frame, which notes the earlier selection before the list
    // begins. The two queued after the id list describe "c1" and "c2"; in another order the
    // descriptions would belong to the wrong stores.
    provider->returns("getKeyStoreInfo", store(2, "before"));
    provider->returns("getKeyInfo", keyNamed("key before"));
    provider->returns("keyStoreList", std::vector<std::string>{"c1", "c2"});
    provider->returns("getKeyStoreInfo", store(2, "c1"));
    provider->returns("getKeyStoreInfo", store(2, "c2"));
    const auto command = run(111, {{"type", 2}});
    EXPECT_EQ(command.error().code(), 0);
    EXPECT_EQ(command.result(), json({store(2, "c1"), store(2, "c2")}));
    const auto selections = provider->calls("selectKeyStore");
    // Two stores described and one selection put back make three.
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[0].arguments, (std::vector<std::string>{"2", "c1", "false"}));
    EXPECT_EQ(selections[1].arguments, (std::vector<std::string>{"2", "c2", "false"}));
    EXPECT_EQ(selections[2].arguments, (std::vector<std::string>{"2", "before", "false"}));
    EXPECT_EQ(arguments("setKey"), std::vector<std::string>{"key before"});
}

// One store failing ends the list with its answer; the earlier selection is still put back, and with
// none before there is none after.
TEST_F(KeyStoreCasesTest, ListFailureAnswersAndStillRestores)
{
    provider->returns("getKeyStoreInfo", store(0, "before"));
    provider->returns("getKeyInfo", keyNamed("k"));
    provider->returns("keyStoreList", std::vector<std::string>{"r1", "r2"});
    provider->returns("getKeyStoreInfo", store(0, "r1"));
    // The third read of the store throws: the first served the frame and the second described
    // "r1".
    provider->throws("getKeyStoreInfo", DeviceNotFound("r2"));
    const auto command = run(111);
    EXPECT_EQ(command.error().code(), 301);
    EXPECT_EQ(command.error().data(), "r2");
    EXPECT_TRUE(command.result() == json::object());
    const auto selections = provider->calls("selectKeyStore");
    // "r2" was selected before its description failed, so there are still three selections, with
    // the restoring one last.
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[2].arguments, (std::vector<std::string>{"0", "before", "false"}));

    provider = std::make_shared<FakeCryptoProvider>();
    // Tells the frame that nothing was selected before. It then has no store to go back to and
    // drops the selection the list left behind.
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected());
    provider->returns("keyStoreList", std::vector<std::string>{"r1"});
    provider->returns("getKeyStoreInfo", store(0, "r1"));
    EXPECT_EQ(run(111).result(), json({store(0, "r1")}));
    EXPECT_EQ(provider->operations().back(), "forgetKeyStore");
}

TEST_F(KeyStoreCasesTest, PcscReaders)
{
    provider->returns("listReaders", std::vector<std::string>{"Reader 0", "Reader 1"});
    EXPECT_EQ(run(113).result(), json({"Reader 0", "Reader 1"}));
}

// This build finds no CSP: the list is empty, not a failure.
TEST_F(KeyStoreCasesTest, CspReadersWithoutACspAreEmpty)
{
    const auto command = run(112);
    EXPECT_EQ(command.error().code(), 0);
    // An empty array, unlike the empty object that failed commands answer with.
    EXPECT_EQ(command.result(), json::array());
}

} // namespace
