/*
 * Checks the fake provider that the command tests rely on: which prepared outcome a call gets, and
 * how calls are logged. Outcomes and log are kept by method name, and a call is logged whether it
 * returns or throws. The log's sequence numbers run across providers, so calls on different
 * objects can be put in order.
 */
#include "commands/testing/FakeCryptoProvider.h"

#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

namespace
{

using fake::FakeCryptoProvider;

// Queued outcomes first, in order, then the standing one, then an empty value.
TEST(FakeCryptoProvider, OutcomesInOrder)
{
    FakeCryptoProvider provider;
    provider.returns("getKeyStoreId", "first");
    provider.throws("getKeyStoreId", KeyStoreNotSelected());
    provider.alwaysReturns("getKeyStoreId", std::string("standing"));
    EXPECT_EQ(provider.getKeyStoreId(), "first");
    EXPECT_THROW(provider.getKeyStoreId(), KeyStoreNotSelected);
    EXPECT_EQ(provider.getKeyStoreId(), "standing");
    EXPECT_EQ(provider.getKeyStoreId(), "standing");
    EXPECT_TRUE(provider.getKeys().empty());
    EXPECT_FALSE(provider.needInitRND());
    // The throwing call counts too, and calls of other methods do not.
    EXPECT_EQ(provider.count("getKeyStoreId"), 4u);
}

TEST(FakeCryptoProvider, CallsAreRecordedWithTheirArguments)
{
    FakeCryptoProvider provider;
    KeyInfo key;
    key.keyAlias = "main";
    provider.selectKeyStore(2, "container", true);
    provider.createNewKey(key, L"пароль");
    provider.availableCrypto({"std", "zuvovi"});
    provider.setTrustSignFontSize(14);
    provider.rawSign({{0x01, 0x02}, {0xFF}}, true, {AlgorithmId("GOST R 34.11-94", "1.2.643.2.2.9")});
    const auto calls = provider.calls();
    ASSERT_EQ(calls.size(), 5u);
    // Bytes are logged as upper-case hex with commas between items, and an algorithm by its OID
    // alone.
    EXPECT_EQ(calls[4].arguments, (std::vector<std::string>{"0102,FF", "true", "1.2.643.2.2.9"}));
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"2", "container", "true"}));
    // Of the key only the alias is logged; the wide password becomes narrow text.
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"main", "пароль"}));
    EXPECT_EQ(calls[2].arguments, std::vector<std::string>{"std,zuvovi"});
    EXPECT_EQ(calls[3].arguments, std::vector<std::string>{"14"});
    EXPECT_LT(calls[0].sequence, calls[3].sequence);
}

TEST(FakeCryptoProvider, HookRunsBeforeTheOutcomeAndSequencesSpanProviders)
{
    FakeCryptoProvider first;
    FakeCryptoProvider second;
    int hooked = 0;
    first.onCall("forgetKey", [&] { ++hooked; });
    first.alwaysThrows("forgetKey", KeyNotSelected());
    EXPECT_THROW(first.forgetKey(), KeyNotSelected);
    // With nothing prepared on this object, the call simply returns.
    second.forgetKey();
    EXPECT_EQ(hooked, 1);
    EXPECT_LT(first.calls().back().sequence, second.calls().back().sequence);
}

} // namespace
