/*
 * Runs the key commands, from listing, selecting and logging in to renaming, deleting and creating
 * keys, against a fake provider and scripted dialogs. A test scripts the provider's answers,
 * queues the keystrokes and clicks a dialog will receive, calls run() with an id and JSON
 * parameters, then checks the answer and the arguments the provider was given. Steps must be
 * queued before the run that opens the window. Many cases are run twice, in legacy mode, where
 * passwords do not come from a dialog, and outside it.
 */
#include "commands/crypto/tests/ScriptedWindowsTest.h"

#include "api/json/ResultEncoding.h"
#include "base/text/Encoding.h"
#include "dialogs/toolkit/NoDisplayToolkit.h"
#include "dialogs/toolkit/scripted/ScriptedToolkit.h"
#include "pki/algorithms/AlgorithmId.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

namespace s = toolkit::scripted;
using nlohmann::json;

// Keeps the whole description of the key it was asked to create.
class RecordingProvider : public fake::FakeCryptoProvider
{
  public:
    // The fake's log keeps the alias and the password of a new key, which is too little to check
    // the algorithm, size or system id. The call still goes on to the fake, so logging and
    // scripted answers work as usual.
    void createNewKey(const KeyInfo& key, std::wstring_view password) override
    {
        // Copied before forwarding, so the description is kept even if the fake is scripted to
        // throw.
        created = key;
        FakeCryptoProvider::createNewKey(key, password);
    }
    // Empty until a key is created, so it also tells whether creation was reached; a later
    // creation overwrites it.
    std::optional<KeyInfo> created;
};

class KeyCasesTest : public ScriptedWindowsTest
{
  protected:
    // Builds a new command on whatever provider the fixture holds at that moment. A test that
    // assigns a new provider therefore starts again with an empty log and no scripted answers.
    CommandAnswer run(std::uint32_t id, const json& params = json::object(), bool legacy = false)
    {
        auto command = cryptoCommand(id, provider, legacy, params);
        command.execute();
        return {command.error(), command.result()};
    }
    std::vector<std::string> arguments(const char* operation, std::size_t call = 0) const
    {
        // at() throws when the operation was called fewer times than expected, so a missing call
        // fails the test instead of reading past the end.
        return provider->calls(operation).at(call).arguments;
    }

    std::shared_ptr<RecordingProvider> provider = std::make_shared<RecordingProvider>();
};

KeyInfo key(std::string alias, std::uint64_t externalId = 0)
{
    KeyInfo info;
    info.keyAlias = std::move(alias);
    info.externalKeyId = externalId;
    return info;
}

// A store of type 2, for which the commands below open no password dialog. Its cryptoName is the
// product name that the refusal to change a password has to show.
KeyStoreInfo container()
{
    KeyStoreInfo info;
    info.type = 2;
    info.id = "\\\\.\\HDIMAGE\\c1";
    info.shortName = "c1";
    info.cryptoName = "КриптоПро CSP";
    return info;
}

TEST_F(KeyCasesTest, ListAndInfoDescribeKeys)
{
    provider->returns("getKeys", std::vector<KeyInfo>{key("a", 1), key("b", 2)});
    EXPECT_EQ(run(120).result(), json({key("a", 1), key("b", 2)}));
    // The scripted list served one call, so this run gets the fake's empty default, which must be
    // encoded as an empty array and not as null.
    EXPECT_EQ(run(120).result(), json::array());
    provider->returns("getKeyInfo", key("a", 1));
    EXPECT_EQ(run(127).result(), json(key("a", 1)));
    // The answer is the description setKey itself returns, so it is scripted there and not on
    // getKeyInfo.
    provider->returns("setKey", key("b", 2));
    EXPECT_EQ(run(122, {{"keyAlias", "b"}}).result(), json(key("b", 2)));
    EXPECT_EQ(arguments("setKey"), std::vector<std::string>{"b"});
}

// The first key of the number in the provider's order; decimal text stops at the first non-digit.
TEST_F(KeyCasesTest, SelectByExternalId)
{
    provider->alwaysReturns("getKeys", std::vector<KeyInfo>{key("x", 5), key("first", 12), key("second", 12)});
    // "12abc" is read as 12, which both "first" and "second" carry; the earlier one in the list is
    // selected.
    EXPECT_EQ(run(121, {{"externalKeyId", "12abc"}}).result(), json::object());
    EXPECT_EQ(arguments("setKey"), std::vector<std::string>{"first"});

    const auto none = run(121, {{"externalKeyId", "7"}});
    EXPECT_EQ(none.error().code(), 1000);
    // Error texts are held in CP1251 while this source is UTF-8, so they are converted before
    // comparing.
    EXPECT_EQ(encoding::cp1251_to_utf8(none.error().what()), "Ключ ЭП не найден на устройстве");
    EXPECT_TRUE(none.result() == json::object());

    EXPECT_EQ(run(121, {{"externalKeyId", "abc"}}).error().code(), 203);
    EXPECT_EQ(run(121).error().code(), 203);
    // Twenty nines exceed the largest 64-bit value, 18446744073709551615, and that answers 300,
    // unlike text without digits, which answers 203.
    EXPECT_EQ(run(121, {{"externalKeyId", "99999999999999999999"}}).error().code(), 300);
    // Still the one call from the first run: none of the failures touched the selection.
    EXPECT_EQ(provider->count("setKey"), 1u);
}

TEST_F(KeyCasesTest, PasswordKnownAsksOnlyInLegacyMode)
{
    provider->alwaysThrows("getKeyInfo", KeyStoreNotSelected());
    // The provider is set to fail, yet the answer is true, because outside legacy mode this id
    // does not ask it.
    EXPECT_EQ(run(123).result(), json(true));
    EXPECT_EQ(provider->count("getKeyInfo"), 0u);

    provider = std::make_shared<RecordingProvider>();
    KeyInfo needed = key("k");
    // In legacy mode the answer is the opposite of this flag: set, it gives false; the second
    // scripted key leaves it unset and gives true.
    needed.passwordNotCached = true;
    provider->returns("getKeyInfo", needed);
    provider->returns("getKeyInfo", key("k"));
    EXPECT_EQ(run(123, json::object(), true).result(), json(false));
    EXPECT_EQ(run(123, json::object(), true).result(), json(true));
}

// Outside legacy mode "password" is ignored; the dialog names the store and the key; a wrong password
// keeps it open.
TEST_F(KeyCasesTest, KeyLoginAsksForThePassword)
{
    provider->alwaysReturns("getKeyStoreInfo", tokenStore("Token", "A"));
    provider->alwaysReturns("getKeyInfo", key("my key"));
    // Fails one attempt only, so "wrong" is refused and "right" is accepted by the same window.
    provider->throws("setKeyPassword", InvalidPassword(9));
    scripted->addWindowSteps({s::type("wrong"), s::pressReturn(), s::type("right"), s::pressReturn()});
    const auto command = run(124, {{"password", "ignored"}});
    EXPECT_EQ(command.result(), json::object());
    EXPECT_EQ(arguments("setKeyPassword", 0), std::vector<std::string>{"wrong"});
    EXPECT_EQ(arguments("setKeyPassword", 1), std::vector<std::string>{"right"});
    const auto lines = scripted->transcript();
    // Matches a whole transcript line, control number included, so reordering the dialog's
    // controls breaks this test.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#3 text \"my key\""), lines.end());
}

TEST_F(KeyCasesTest, KeyLoginLegacyCancelAndNoDisplay)
{
    EXPECT_EQ(run(124, {{"password", "480259"}}, true).result(), json::object());
    // In legacy mode the password goes straight from the parameters to the provider: no window,
    // and no read of the store or key.
    EXPECT_EQ(provider->operations(), std::vector<std::string>{"setKeyPassword"});
    EXPECT_EQ(arguments("setKeyPassword"), std::vector<std::string>{"480259"});

    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    scripted->addWindowSteps({s::pressEscape()});
    const auto canceled = run(124);
    EXPECT_EQ(canceled.error().code(), 325);
    EXPECT_STREQ(canceled.error().what(), "User canceled password enter");

    // Replaces the toolkit the dialogs use, so the scripted one has to be installed again at the
    // end. The lack of a display must give its own error and not look like a cancel.
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    const auto headless = run(124);
    EXPECT_EQ(headless.error().code(), 300);
    EXPECT_STREQ(headless.error().what(), "GUI initialization error");
    toolkit::install(scripted);
}

TEST_F(KeyCasesTest, PublicKeyInTheFormatAndModeFlag)
{
    // FB FF is FBFF in hex. In base64 its bits split into 62, 63 and 60, written "+/8=", so the
    // value also pins the standard alphabet rather than the URL-safe one.
    provider->alwaysReturns("getPublicKey", PublicKey(ByteVector{0xFB, 0xFF}));
    EXPECT_EQ(run(125).result(), json("FBFF"));
    EXPECT_EQ(run(125, {{"format", "base64"}}).result(), json("+/8="));
    EXPECT_EQ(arguments("getPublicKey"), std::vector<std::string>{"false"});
    // Built by hand because run() has no parameter for the internet-banking flag, which must reach
    // getPublicKey as its argument.
    auto internetBanking = CryptoProviderCommand(json_api::CommandId(125), json::object(), provider,
                                                 ClientProperties("/nonexistent/p", false, "", ""), true, false);
    internetBanking.execute();
    EXPECT_EQ(provider->calls("getPublicKey").back().arguments, std::vector<std::string>{"true"});
}

TEST_F(KeyCasesTest, ForgetAliasAndDelete)
{
    EXPECT_EQ(run(126).result(), json::object());
    // The order is part of the check: the cache is cleared before the key is forgotten.
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"clearKeyCache", "forgetKey"}));

    provider = std::make_shared<RecordingProvider>();
    EXPECT_EQ(run(134, {{"newKeyAlias", "renamed"}}).result(), json::object());
    EXPECT_EQ(arguments("changeKeyAlias"), std::vector<std::string>{"renamed"});

    // Outside legacy mode a missing store fails before anything is deleted.
    provider = std::make_shared<RecordingProvider>();
    provider->alwaysThrows("getKeyStoreInfo", KeyStoreNotSelected());
    EXPECT_EQ(run(135).error().code(), 347);
    EXPECT_EQ(provider->count("deleteKey"), 0u);
    // The store still fails here, but legacy mode does not ask for it, so the deletion goes ahead
    // and the count becomes 1.
    EXPECT_EQ(run(135, json::object(), true).result(), json::object());
    EXPECT_EQ(provider->count("deleteKey"), 1u);
}

TEST_F(KeyCasesTest, ExternalIdEmptyFailsBeforeTheProvider)
{
    // A missing id and an empty one must fail alike.
    for (const json& params : {json::object(), json{{"externalKeyId", ""}}}) {
        const auto command = run(132, params);
        EXPECT_NE(command.error().code(), 0);
        // Compared with the exception's own text rather than a literal, so the check holds in
        // whichever language is set.
        EXPECT_STREQ(command.error().what(), EmptyExtKeyId().what());
    }
    EXPECT_TRUE(provider->calls().empty());
    EXPECT_EQ(run(132, {{"externalKeyId", "77"}}).result(), json::object());
    EXPECT_EQ(arguments("setKeyExternalId"), std::vector<std::string>{"77"});
}

// A CSP keeps its containers' passwords: the answer names the product twice and nothing else happens.
TEST_F(KeyCasesTest, ChangePasswordOnAContainerNamesTheProductTwice)
{
    provider->alwaysReturns("getKeyStoreInfo", container());
    // The message differs by language, and each version has to place the product name twice.
    for (const Language language : {Language::EN, Language::RU}) {
        setAllLanguages(language);
        const auto command = run(133);
        EXPECT_EQ(command.error().code(), 383);
        const std::string text = encoding::cp1251_to_utf8(command.error().what());
        const auto first = text.find("КриптоПро CSP");
        ASSERT_NE(first, std::string::npos) << text;
        // Searching from one past the first match finds a second occurrence, not the same one
        // again.
        EXPECT_NE(text.find("КриптоПро CSP", first + 1), std::string::npos) << text;
    }
    EXPECT_EQ(provider->count("getKeyInfo"), 0u);
    EXPECT_EQ(provider->count("changeKeyPassword"), 0u);
}

// The current password is tried on the key; the new one is what the user typed.
TEST_F(KeyCasesTest, ChangePasswordThroughTheDialog)
{
    provider->alwaysReturns("getKeyStoreInfo", tokenStore());
    provider->alwaysReturns("getKeyInfo", key("k"));
    // One window takes all of this: the current password, then the new one in control 4 and its
    // repeat in control 5. The clicks move the input, as Return would submit the dialog.
    scripted->addWindowSteps({s::type("old pass"), s::click(4), s::type("new pass"), s::click(5),
                              s::type("new pass"), s::pressReturn()});
    EXPECT_EQ(run(133).result(), json::object());
    EXPECT_EQ(arguments("setKeyPassword"), std::vector<std::string>{"old pass"});
    EXPECT_EQ(arguments("changeKeyPassword"), std::vector<std::string>{"new pass"});

    // Legacy mode takes the new password from the parameters, so no steps are queued. It is the
    // second change on this provider, hence index 1 below.
    EXPECT_EQ(run(133, {{"newKeyPassword", "legacy"}}, true).result(), json::object());
    EXPECT_EQ(arguments("changeKeyPassword", 1), std::vector<std::string>{"legacy"});

    // The refused policy leaves the count at 2, so nothing was changed on the key.
    const auto badPolicy = run(133, {{"passwordPolicy", {{"minLength", 8}, {"maxLength", 40}}}});
    EXPECT_EQ(badPolicy.error().code(), 203);
    EXPECT_EQ(provider->count("changeKeyPassword"), 2u);
}

class KeyCreationTest : public KeyCasesTest
{
  protected:
    // Stores from this helper differ in the chip type alone, so a different algorithm can be
    // traced to it.
    KeyStoreInfo device(std::string chip)
    {
        KeyStoreInfo info = tokenStore("Token", "A");
        info.chipType = std::move(chip);
        return info;
    }
};

// Without "signAlgorithmOid" the algorithm follows the store: 2012 on the newer token family (512 bits
// for the 512-bit parameter sets), 2001 everywhere else; "size" defaults to 2048.
TEST_F(KeyCreationTest, SignAlgorithmChosenByTheStore)
{
    struct Case {
        KeyStoreInfo store;
        std::string oid;
        std::string expected;
    };
    // Has the newer chip's name but a different store type. It must still get the 2001 algorithm,
    // which shows that the chip name alone does not decide.
    KeyStoreInfo legacyChipInFile = device("RUTOKEN_ECP_2.0");
    legacyChipInFile.type = 1;
    // The first two rows use the same device and differ in the parameter set: the one ending in
    // 2.1 gives the 512-bit algorithm, the one ending in 1.1 the 256-bit one. The other rows keep
    // the 512-bit set and still fall back to 2001.
    const std::vector<Case> cases{
        {device("RUTOKEN_ECP_2.0"), "1.2.643.7.1.2.1.2.1", GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN.oid().toString()},
        {device("RUTOKEN_ECP_2.0"), "1.2.643.7.1.2.1.1.1", GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN.oid().toString()},
        {device("applet"), "1.2.643.7.1.2.1.2.1", GOST_R_3410_2001.oid().toString()},
        {legacyChipInFile, "1.2.643.7.1.2.1.2.1", GOST_R_3410_2001.oid().toString()},
        {container(), "1.2.643.7.1.2.1.2.1", GOST_R_3410_2001.oid().toString()},
    };
    for (const Case& c : cases) {
        // A new provider per row drops the previous store and the previously recorded key, so a
        // row cannot pass on old data.
        provider = std::make_shared<RecordingProvider>();
        provider->alwaysReturns("getKeyStoreInfo", c.store);
        // A container asks for no password, so steps queued for it would have no window to receive
        // them.
        if (c.store.type != 2)
            scripted->addWindowSteps({s::type("Passw0rd"), s::click(5), s::type("Passw0rd"), s::pressReturn()});
        const auto command = run(130, {{"systemId", 3}, {"oid", c.oid}, {"keyAlias", "new"}});
        EXPECT_EQ(command.error().code(), 0) << c.store.chipType;
        ASSERT_TRUE(provider->created.has_value());
        EXPECT_EQ(provider->created->signAlgorithmOid, c.expected) << c.store.chipType;
        EXPECT_EQ(provider->created->size, 2048);
        EXPECT_EQ(provider->created->systemId, 3);
    }
    // A named algorithm is kept.
    provider = std::make_shared<RecordingProvider>();
    provider->alwaysReturns("getKeyStoreInfo", container());
    // The system id is accepted as decimal text as well as a number: "17" arrives as 17.
    run(130, {{"systemId", "17"}, {"signAlgorithmOid", "1.2.3"}, {"size", 512}});
    EXPECT_EQ(provider->created->signAlgorithmOid, "1.2.3");
    EXPECT_EQ(provider->created->size, 512);
    EXPECT_EQ(provider->created->systemId, 17);
}

TEST_F(KeyCreationTest, FailuresBeforeAnyKeyIsMade)
{
    provider->alwaysReturns("getKeyStoreInfo", device("applet"));
    EXPECT_EQ(run(130).error().code(), 300);                              // "systemId" missing
    EXPECT_EQ(run(130, {{"systemId", "x"}}).error().code(), 203);         // not decimal
    // A maximum length of 33 is refused without a minimum being given, so the upper limit lies
    // below 33.
    EXPECT_EQ(run(130, {{"systemId", 1}, {"passwordPolicy", {{"maxLength", 33}}}}).error().code(), 203);
    // No window steps are queued: the generator is checked before the user is asked for a PIN or a
    // password.
    provider->returns("needInitRND", true);
    const auto rnd = run(130, {{"systemId", 1}});
    EXPECT_EQ(rnd.error().code(), 303);
    EXPECT_EQ(encoding::cp1251_to_utf8(rnd.error().what()), "Требуется инициализация ПДСЧ");
    EXPECT_EQ(provider->count("createNewKey"), 0u);
}

// The PIN is asked first when the store needs it; the set-password dialog's value is the key's
// password; legacy mode uses the fixed password, a container none.
TEST_F(KeyCreationTest, PinThenPassword)
{
    KeyStoreInfo locked = device("applet");
    locked.loginRequired = true;
    provider->alwaysReturns("getKeyStoreInfo", locked);
    // One queue feeds two windows in turn. The PIN dialog takes the first two steps and closes on
    // Return; the set-password dialog takes the other four, with the repeat typed after the click
    // on control 5.
    scripted->addWindowSteps({s::type("1234"), s::pressReturn(), s::type("Secret1"), s::click(5),
                              s::type("Secret1"), s::pressReturn()});
    EXPECT_EQ(run(130, {{"systemId", 1}, {"keyAlias", "k"}}).error().code(), 0);
    // The generator check comes before the PIN, and the PIN before the key is made. getPublicKey
    // comes last because, with no certificate request given, the public key is the answer.
    EXPECT_EQ(provider->operations(), (std::vector<std::string>{"getKeyStoreInfo", "needInitRND", "setPin",
                                                                "createNewKey", "getPublicKey"}));
    EXPECT_EQ(arguments("setPin"), std::vector<std::string>{"1234"});
    EXPECT_EQ(arguments("createNewKey"), (std::vector<std::string>{"k", "Secret1"}));

    provider = std::make_shared<RecordingProvider>();
    provider->alwaysReturns("getKeyStoreInfo", device("applet"));
    // No steps are queued for this run or the container run below, so neither may wait for a
    // dialog.
    run(130, {{"systemId", 1}, {"keyAlias", "k"}}, true);
    EXPECT_EQ(arguments("createNewKey"), (std::vector<std::string>{"k", "480259"}));

    provider = std::make_shared<RecordingProvider>();
    provider->alwaysReturns("getKeyStoreInfo", container());
    run(130, {{"systemId", 1}, {"keyAlias", "k"}});
    EXPECT_EQ(arguments("createNewKey"), (std::vector<std::string>{"k", ""}));
}

TEST_F(KeyCreationTest, CancelledDialogsMakeNoKey)
{
    provider->alwaysReturns("getKeyStoreInfo", device("applet"));
    scripted->addWindowSteps({s::pressEscape()});
    const auto canceled = run(130, {{"systemId", 1}});
    EXPECT_EQ(canceled.error().code(), 325);
    EXPECT_STREQ(canceled.error().what(), "User canceled password enter");
    toolkit::install(std::make_shared<toolkit::NoDisplayToolkit>());
    const auto headless = run(130, {{"systemId", 1}});
    // Put back straight after the run, ahead of the checks, so later dialogs are scripted again.
    toolkit::install(scripted);
    EXPECT_EQ(headless.error().code(), 300);
    EXPECT_STREQ(headless.error().what(), "GUI initialization error");
    // Both runs share one provider, so a single count covers the cancelled dialog and the missing
    // display.
    EXPECT_EQ(provider->count("createNewKey"), 0u);
}

// A request object asks for a DER request in the format; anything else answers the public key.
TEST_F(KeyCreationTest, RequestOrPublicKey)
{
    provider->alwaysReturns("getKeyStoreInfo", container());
    // 30 00 is an empty DER sequence, "MAA=" in base64. The public key 01 02 gives "AQI=", so the
    // answer shows which of the two was returned.
    provider->alwaysReturns("createPkcs10", ByteVector{0x30, 0x00});
    provider->alwaysReturns("getPublicKey", PublicKey(ByteVector{0x01, 0x02}));
    const json request{{"systemId", 1},
                       {"format", "base64"},
                       {"certificateRequestParams",
                        {{"subjectDN", {{"commonName", "Иванов"}}}, {"extensions", {{"keyUsage", {{"digitalSignature", true}}}}}}}};
    const auto answer = run(130, request);
    EXPECT_EQ(answer.error().code(), 0) << answer.error().what();
    EXPECT_EQ(answer.result(), json("MAA="));
    ASSERT_EQ(provider->count("createPkcs10"), 1u);
    const auto pkcs10 = arguments("createPkcs10");
    EXPECT_EQ(pkcs10.at(2), "true");
    EXPECT_EQ(pkcs10.at(3), "");

    json notAnObject = request;
    // An array is not an object, so the command falls back to the public key. The rest of the
    // request is unchanged, so the base64 format still applies.
    notAnObject["certificateRequestParams"] = json::array();
    EXPECT_EQ(run(130, notAnObject).result(), json("AQI="));
    // Still the one request from the first run.
    EXPECT_EQ(provider->count("createPkcs10"), 1u);
}

} // namespace
