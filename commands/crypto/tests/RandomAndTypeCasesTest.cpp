// Random bytes, crypto types and the current selection through the commands.
#include "commands/crypto/tests/CaseTestSupport.h"
#include "commands/crypto/tests/CommandTestSupport.h"

#include "api/json/ResultEncoding.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/registry/CryptoTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

using fake::FakeCryptoProvider;
using nlohmann::json;

// Texts are switched to English before each test and back to Russian after it, because the
// language setting outlives the fixture object. GoogleTest builds a new fixture for each test, so
// scripted answers and recorded calls never carry over from one test to the next.
class RandomAndTypeCases : public ::testing::Test
{
  protected:
    void SetUp() override { setAllLanguages(Language::EN); }
    void TearDown() override { setAllLanguages(Language::RU); }

    std::shared_ptr<FakeCryptoProvider> provider = std::make_shared<FakeCryptoProvider>();
};

TEST_F(RandomAndTypeCases, RandomBytesOfTheAskedCount)
{
    // With no format named the answer is hexadecimal, two digits a byte: the upper limit of 255
    // gives 510 characters and the lower limit of 1 gives 2.
    const auto most = runCase(150, {{"countBytes", 255}}, provider);
    ASSERT_EQ(most.code, 0) << most.message;
    EXPECT_EQ(most.result.get<std::string>().size(), 510u);
    EXPECT_EQ(most.result.get<std::string>().find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
    EXPECT_EQ(runCase(150, {{"countBytes", 1}}, provider).result.get<std::string>().size(), 2u);
    // Base64 turns each 3 bytes into 4 characters; 255 bytes are exactly 85 such groups, so 340
    // characters with no padding.
    EXPECT_EQ(runCase(150, {{"countBytes", 255}, {"format", "base64"}}, provider).result.get<std::string>().size(),
              340u);
    // Two draws differ (a repeat of 32 random bytes would be a broken source).
    EXPECT_NE(runCase(150, {{"countBytes", 32}}, provider).result, runCase(150, {{"countBytes", 32}}, provider).result);
    // Just outside the range on both sides, negative, absent, and 2^32 + 1. The last would become
    // 1 if it were cut to 32 bits before the range check, and so be accepted; the check has to see
    // the full value.
    for (const json& params : {json{{"countBytes", 0}}, json{{"countBytes", 256}}, json{{"countBytes", -1}},
                               json::object(), json{{"countBytes", 4294967297LL}}}) {
        const auto refused = runCase(150, params, provider);
        EXPECT_EQ(refused.code, 203) << params;
    }
    // A number sent as text is not converted, and an unknown format is refused rather than
    // replaced by the default.
    EXPECT_NE(runCase(150, {{"countBytes", "5"}}, provider).code, 0);
    EXPECT_NE(runCase(150, {{"countBytes", 5}, {"format", "octal"}}, provider).code, 0);
    // Neither the successful draws nor the refused ones reach the provider, so the command works
    // without a selected store or key.
    EXPECT_TRUE(provider->calls().empty());
}

TEST_F(RandomAndTypeCases, CryptoTypesWithAndWithoutFilter)
{
    // A scripted answer serves one call, so it is set again before the next command; the third
    // call further down finds none left and gets the fake's empty list.
    provider->returns("availableCrypto", std::vector<std::string>{"cryptopro", "std"});
    const auto all = runCase(151, json::object(), provider);
    EXPECT_EQ(all.result, json::array({"cryptopro", "std"}));
    provider->returns("availableCrypto", std::vector<std::string>{"std"});
    const auto filtered = runCase(151, {{"filter", {"std", "rutoken"}}}, provider);
    EXPECT_EQ(filtered.result, json::array({"std"}));
    const auto calls = provider->calls("availableCrypto");
    ASSERT_EQ(calls.size(), 2u);
    // An absent filter reaches the provider as an empty one, recorded as empty text; a given list
    // keeps its order and is recorded joined by commas.
    EXPECT_EQ(calls[0].arguments.at(0), "");
    EXPECT_EQ(calls[1].arguments.at(0), "std,rutoken");
    // An empty answer is an empty array, not null.
    EXPECT_EQ(runCase(151, json::object(), provider).result, json::array());
    // The filter has to be an array, even for a single type.
    EXPECT_NE(runCase(151, {{"filter", "std"}}, provider).code, 0);
}

TEST_F(RandomAndTypeCases, CurrentStateAsFarAsSelected)
{
    // Having no store selected is a normal state here: the code stays 0, the object is empty, and
    // the key is not asked for at all.
    provider->throws("getKeyStoreInfo", KeyStoreNotSelected());
    auto answer = runCase(152, json::object(), provider);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.result, json::object());
    EXPECT_EQ(provider->count("getKeyInfo"), 0u);

    // With a store but no key, the store is still reported and the "keyInfo" member is left out,
    // not set to null.
    provider->returns("getKeyStoreInfo", tokenStore());
    provider->throws("getKeyInfo", KeyNotSelected());
    answer = runCase(152, json::object(), provider);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.result, json({{"keyStoreInfo", tokenStore()}}));

    KeyInfo key;
    key.keyAlias = "signing";
    provider->returns("getKeyStoreInfo", tokenStore());
    provider->returns("getKeyInfo", key);
    answer = runCase(152, json::object(), provider);
    EXPECT_EQ(answer.result, json({{"keyStoreInfo", tokenStore()}, {"keyInfo", key}}));

    // Even a failure outside the standard hierarchy leaves an answer.
    provider->throws("getKeyStoreInfo", 42);
    EXPECT_EQ(runCase(152, json::object(), provider).code, 0);
}

TEST_F(RandomAndTypeCases, VersionIsNullOrText)
{
    // The provider reports a missing version as the four-letter text "null", which the command
    // turns into a JSON null; other text passes through unchanged.
    provider->returns("cryptoTypeVersion", std::string("null"));
    EXPECT_TRUE(runCase(155, {{"cryptoType", "std"}}, provider).result.is_null());
    provider->returns("cryptoTypeVersion", std::string("5.0.12000"));
    EXPECT_EQ(runCase(155, {{"cryptoType", "cryptopro"}}, provider).result, "5.0.12000");
    EXPECT_EQ(provider->calls("cryptoTypeVersion").at(1).arguments.at(0), "cryptopro");

    // An unknown type is the provider's error.
    const auto real = std::make_shared<CryptoProviderRU>();
    EXPECT_NE(runCase(155, {{"cryptoType", "bogus"}}, real).code, 0);
    EXPECT_NE(runCase(155, json::object(), real).code, 0);
}

TEST_F(RandomAndTypeCases, InfoForEveryType)
{
    const auto real = std::make_shared<CryptoProviderRU>();
    // The hardware types plus the five added below; a type newly put in the hardware list is
    // covered without touching this test.
    std::vector<std::string> types = HW_CRYPTO;
    for (const auto& more : {crypto_types::STANDART, crypto_types::CRYPTO_PRO_CSP, crypto_types::CCOM33,
                             crypto_types::CCOM34, crypto_types::ORVEX_MAC_TOKEN})
        types.push_back(more);
    // The member names are compared as a whole set, so adding, renaming or dropping a member of
    // the type information fails here until this list follows.
    const std::set<std::string> members{"fullName", "shortName", "chipType", "keystoreProtocol", "keystoreTypes"};
    for (const auto& type : types) {
        const auto answer = runCase(158, {{"cryptoType", type}}, real);
        // Stops the whole test at the first refused type, since the members of a failed answer
        // would say nothing.
        ASSERT_EQ(answer.code, 0) << type << " " << answer.message;
        std::set<std::string> keys;
        for (const auto& [key, value] : answer.result.items())
            keys.insert(key);
        EXPECT_EQ(keys, members) << type;
        // The command must add nothing of its own: its answer equals the JSON form of what the
        // provider returns directly.
        EXPECT_EQ(answer.result, json(real->getCryptoTypeInfo(type))) << type;
    }
    EXPECT_NE(runCase(158, {{"cryptoType", "bogus"}}, real).code, 0);
}

} // namespace
