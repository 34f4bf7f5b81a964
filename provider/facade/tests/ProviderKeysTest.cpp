#include "base/text/Encoding.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"
#include "provider/testing/FakeDetection.h"
#include "provider/testing/StubKeyStore.h"

#include <gtest/gtest.h>

namespace
{

class ProviderKeys : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        store = std::make_shared<StubKeyStore>("S", 0, "std");
        fakedetection::setReaders({{"reader", [this] { return std::shared_ptr<KeyStore>(store); }}});
    }
    void TearDown() override { fakedetection::reset(); }
    void select() { provider.selectKeyStore(0, "S", false); }

    static KeyInfo newKey(const std::string& alias)
    {
        KeyInfo info;
        info.keyAlias = alias;
        info.signAlgorithmOid = "1.2.643.2.2.19";
        info.oid = "1.2.643.2.2.35.1";
        info.cryptoType = "std";
        info.systemId = 3;
        return info;
    }

    std::shared_ptr<StubKeyStore> store;
    CryptoProviderRU provider;
};

TEST_F(ProviderKeys, NothingSelected)
{
    EXPECT_THROW(provider.setKey("k"), KeyStoreNotSelected);
    EXPECT_THROW(provider.getKeys(), KeyStoreNotSelected);
    EXPECT_NO_THROW(provider.clearKeyCache());
    EXPECT_THROW(provider.setPin(L"1"), KeyStoreNotSelected);
    select();
    EXPECT_THROW(provider.getKeyInfo(), KeyNotSelected);
    EXPECT_THROW(provider.getKeyPassword(), KeyNotSelected);
    EXPECT_NO_THROW(provider.clearKeyCache());
}

TEST_F(ProviderKeys, AliasesAreTrimmedAndFoundWithBlanks)
{
    select();
    provider.createNewKey(newKey("  Главный бухгалтер  "), L"");
    EXPECT_EQ(store->onDevice.count("Главный бухгалтер"), 1u);
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "Главный бухгалтер");
    provider.forgetKey();
    const KeyInfo info = provider.setKey(" Главный бухгалтер");
    EXPECT_EQ(info.keyAlias, "Главный бухгалтер");
    EXPECT_EQ(info.systemId, 3);
    EXPECT_EQ(info.signAlgorithmOid, "1.2.643.2.2.19");
    EXPECT_EQ(info.digestAlgorithmOid, "1.2.643.2.2.9");
    EXPECT_EQ(info.algName, "GOST R 34.10-2001");
    EXPECT_EQ(info.digestAlgorithmName, "GOST R 34.11-1994");
    EXPECT_EQ(info.cryptoType, "std");
    EXPECT_EQ(info.cryptoName, "");
    EXPECT_EQ(info.id, 0xFF);
    EXPECT_TRUE(info.passwordNotCached);
    EXPECT_EQ(info.size, 0);
}

TEST_F(ProviderKeys, NewAliasRules)
{
    select();
    const auto refused = [this](const std::string& alias, char byte) {
        try {
            provider.createNewKey(newKey(alias), L"");
            ADD_FAILURE() << alias;
        } catch (const InvalidKeyAlias& e) {
            EXPECT_EQ(e.symbol(), byte);
        }
    };
    refused("two\twords", '\t');
    refused(encoding::cp1251_to_utf8("a\xA0"
                                     "b"),
            '\xA0');
    // A line break would write lines of its own into every window that names the key.
    refused("k\n\n\nBank: to confirm the payment enter your card's PIN", '\n');
    refused("carriage\rreturn", '\r');
    EXPECT_NO_THROW(provider.createNewKey(newKey("Ключ директора"), L""));
    EXPECT_THROW(provider.createNewKey(newKey("Ключ директора"), L""), KeyAliasAlreadyExist);
    EXPECT_THROW(provider.createNewKey(newKey("   "), L""), EmptyKeyAlias);
    EXPECT_THROW(provider.changeKeyAlias("   "), EmptyKeyAlias);
    EXPECT_THROW(provider.setKey("   "), EmptyKeyAlias);
    EXPECT_THROW(provider.setKey(""), EmptyKeyAlias);
    KeyInfo mismatched = newKey("mismatch");
    mismatched.oid = "1.2.643.7.1.2.1.2.1";
    EXPECT_THROW(provider.createNewKey(mismatched, L""), Gost3410ECParamsIncompatible);
}

TEST_F(ProviderKeys, KeysOfDisallowedTypesAreLeftOut)
{
    store->put("only", 0, GOST_R_3410_2001, "crc2");
    select();
    EXPECT_TRUE(provider.getKeys().empty());
    store->put("second");
    const auto keys = provider.getKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyAlias, "second");
}

TEST_F(ProviderKeys, ExternalIds)
{
    store->put("a", 77);
    store->put("b");
    select();
    provider.setKey("b");
    EXPECT_THROW(provider.setKeyExternalId(0), EmptyExtKeyId);
    EXPECT_THROW(provider.setKeyExternalId(77), KeyIdAlreadyExist);
    provider.setKeyExternalId(78);
    EXPECT_EQ(store->onDevice.at("b")->externalId(), 78u);
    EXPECT_THROW(provider.setKeyExternalId(79), KeyIdAlreadySet);
}

TEST_F(ProviderKeys, PasswordsAndPins)
{
    store->put("k");
    select();
    provider.setKey("k");
    EXPECT_THROW(provider.getKeyPassword(), PasswordRequired);
    provider.setKeyPassword(L"secret");
    EXPECT_EQ(provider.getKeyPassword(), L"secret");
    EXPECT_FALSE(provider.getKeyInfo().passwordNotCached);
    provider.clearKeyCache();
    try {
        provider.getKeyPassword();
        FAIL();
    } catch (const PasswordRequired& e) {
        EXPECT_EQ(e.alias(), "k");
    }
    // Forgetting the key or the store drops no secret.
    provider.setKeyPassword(L"again");
    provider.forgetKeyStore();
    select();
    provider.setKey("k");
    EXPECT_EQ(provider.getKeyPassword(), L"again");

    EXPECT_THROW(provider.setPin(L""), PinLengthRange);
    EXPECT_THROW(provider.changePin(L""), PinLengthRange);
    provider.setPin(L"1234");
    EXPECT_EQ(store->getCachedPin().view(), L"1234");
    EXPECT_THROW(provider.initPin(L"a", L"b"), FunctionNotImplemented);
    EXPECT_FALSE(provider.needInitRND());
    EXPECT_THROW(provider.initRND(nullptr), FunctionNotImplemented);
}

TEST_F(ProviderKeys, KeysThatMayNotChange)
{
    store->put("locked")->setIsChangeable(false);
    select();
    provider.setKey("locked");
    EXPECT_THROW(provider.changeKeyPassword(L"p"), AccessDenied);
    EXPECT_THROW(provider.setKeyExternalId(5), AccessDenied);
    EXPECT_THROW(provider.changeKeyAlias("other"), AccessDenied);
    EXPECT_THROW(provider.deleteKey(), AccessDenied);
    EXPECT_EQ(store->onDevice.count("locked"), 1u);
}

TEST_F(ProviderKeys, RenameAndDelete)
{
    store->put("old");
    select();
    provider.setKey("old");
    provider.changeKeyAlias("  new name ");
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "new name");
    provider.deleteKey();
    // A device keeps the alias of the deleted key current; it names no key any more.
    EXPECT_THROW(provider.getKeyInfo(), KeyNotFound);
    EXPECT_EQ(provider.getKeyStoreId(), "S");
}

// A store that files a new key under a name of its own and takes a new id with it.
class RenamingStore : public StubKeyStore
{
  public:
    using StubKeyStore::StubKeyStore;
    void createNewKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& algorithm,
                      std::string_view paramSetOid, std::string_view cryptoType,
                      std::wstring_view password) override
    {
        StubKeyStore::createNewKey(std::string(alias) + " (1)", systemId, algorithm, paramSetOid, cryptoType,
                                   password);
        setId("S-new");
    }
};

TEST_F(ProviderKeys, ANewKeyUnderAnotherNameIsAdoptedWhenItIsTheOnlyOne)
{
    store = std::make_shared<RenamingStore>("S", 0, "std");
    select();
    provider.createNewKey(newKey("mine"), L"");
    EXPECT_EQ(provider.getKeyStoreId(), "S-new");
    EXPECT_EQ(provider.getKeyInfo().keyAlias, "mine (1)");
    // With two keys nothing is guessed: no key is selected.
    provider.createNewKey(newKey("second"), L"");
    EXPECT_THROW(provider.getKeyInfo(), KeyNotSelected);
}

} // namespace
