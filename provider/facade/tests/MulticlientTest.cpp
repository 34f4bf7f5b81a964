// A multiclient provider applies the remembered password to every key it selects; the store decides.
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

// Keys with passwords of their own; every password offered is counted and checked.
class PasswordStore : public StubKeyStore
{
  public:
    PasswordStore() : StubKeyStore("P", 0, "std") {}

    void setKeyPassword(const KeyRecord& key, std::wstring_view password) override
    {
        ++tries;
        offered.emplace_back(password);
        if (passwords.at(key.alias()) != password)
            throw InvalidPassword(triesLeft--);
        StubKeyStore::setKeyPassword(key, password);
    }

    std::map<std::string, std::wstring> passwords;
    std::vector<std::wstring> offered;
    int tries = 0;
    int triesLeft = 9;
};

class MulticlientProvider : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        store->put("parent");
        store->put("other");
        store->passwords = {{"parent", L"Пароль-1"}, {"other", L"other"}};
        fakedetection::setReaders({{"reader", [this] { return std::shared_ptr<KeyStore>(store); }}});
    }
    void TearDown() override { fakedetection::reset(); }

    std::shared_ptr<PasswordStore> store = std::make_shared<PasswordStore>();
};

TEST_F(MulticlientProvider, ParentsKeyNeedsNoPrompt)
{
    const auto provider = getMulticlientProvider(L"Пароль-1");
    provider->selectKeyStore(0, "P", false);
    EXPECT_EQ(provider->setKey("parent").keyAlias, "parent");
    EXPECT_EQ(store->tries, 1);
    EXPECT_EQ(provider->getKeyPassword(), L"Пароль-1");
}

TEST_F(MulticlientProvider, AnotherPasswordFailsAsTheStoreSaysAndTheKeyStaysSelected)
{
    const auto provider = getMulticlientProvider(L"Пароль-1");
    provider->selectKeyStore(0, "P", false);
    try {
        provider->setKey("other");
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const InvalidPassword& e) {
        EXPECT_EQ(e.tries(), 9);
    }
    EXPECT_EQ(provider->getKeyInfo().keyAlias, "other");
    EXPECT_EQ(store->offered, (std::vector<std::wstring>{L"Пароль-1"}));
}

TEST_F(MulticlientProvider, FailedSelectionAppliesNoPassword)
{
    const auto provider = getMulticlientProvider(L"x");
    EXPECT_THROW(provider->setKey("parent"), KeyStoreNotSelected);
    provider->selectKeyStore(0, "P", false);
    EXPECT_THROW(provider->setKey("missing"), KeyNotFound);
    EXPECT_EQ(store->tries, 0);
}

TEST_F(MulticlientProvider, EmptyPasswordIsAppliedAsEmpty)
{
    store->passwords["parent"] = L"";
    const auto provider = getMulticlientProvider(L"");
    provider->selectKeyStore(0, "P", false);
    EXPECT_NO_THROW(provider->setKey("parent"));
    EXPECT_EQ(store->offered, (std::vector<std::wstring>{L""}));
    // A plain provider offers nothing on selection.
    CryptoProviderRU plain;
    plain.selectKeyStore(0, "P", false);
    plain.setKey("other");
    EXPECT_EQ(store->tries, 1);
}

} // namespace
