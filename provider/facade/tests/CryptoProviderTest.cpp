#include "provider/errors/ProviderErrors.h"
#include "provider/facade/CryptoProviderRU.h"

#include <gtest/gtest.h>

namespace
{

TEST(CryptoProvider, EachCallGivesAnIndependentProviderAllowingTheDefaultTypes)
{
    const auto first = getCryptoProvider();
    const auto second = getCryptoProvider();
    EXPECT_NE(first.get(), second.get());
    const auto& provider = dynamic_cast<CryptoProviderRU&>(*first);
    EXPECT_EQ(provider.allowedCrypto().size(), 23u);
}

TEST(CryptoProvider, OperationsOnTheCurrentStoreSayNoneIsSelected)
{
    const auto provider = getCryptoProvider();
    EXPECT_EQ(provider->getKeyStoreId(), "");
    EXPECT_THROW(provider->getKeyStoreInfo(), KeyStoreNotSelected);
    EXPECT_THROW(provider->getKeyInfo(), KeyStoreNotSelected);
    EXPECT_THROW(provider->getKeyPassword(), KeyStoreNotSelected);
    EXPECT_THROW(provider->needInitRND(), KeyStoreNotSelected);
    EXPECT_NO_THROW(provider->clearCache());
    EXPECT_NO_THROW(provider->clearKeyStoreCache());
    EXPECT_THROW(getMulticlientProvider(L"secret")->getKeyPassword(), KeyStoreNotSelected);
}

TEST(CryptoProvider, StoreKindsRefusals)
{
    const auto provider = getCryptoProvider();
    EXPECT_THROW(provider->keyStoreList(4), FunctionNotImplemented);
    EXPECT_THROW(provider->selectKeyStore(4, "x", false), FunctionNotImplemented);
    EXPECT_THROW(provider->selectKeyStore(9, "x", false), FunctionNotImplemented);
    EXPECT_THROW(provider->selectKeyStore(1, "x", false), KeyStoreNotSelected);
    EXPECT_THROW(provider->selectKeyStore(7, "x", false), KeyStoreNotSelected);
    provider->setAllowedCrypto({"rutoken"});
    EXPECT_THROW(provider->keyStoreList(2), CryptoTypeNotAllowed);
}

TEST(CryptoProvider, CryptoTypeVersionAndInfo)
{
    const auto provider = getCryptoProvider();
    EXPECT_THROW(provider->cryptoTypeVersion("itoken"), UnknownCryptoType);
    EXPECT_EQ(provider->cryptoTypeVersion("rutoken"), "null"); // no device attached
    EXPECT_EQ(provider->cryptoTypeVersion("cryptopro"), "null");
    EXPECT_EQ(provider->cryptoTypeVersion("crc"), "");
    provider->setAllowedCrypto({"crc"});
    EXPECT_THROW(provider->cryptoTypeVersion("agava"), CryptoTypeNotAllowed);

    const CryptoTypeInfo info = provider->getCryptoTypeInfo("vizorel_1");
    EXPECT_EQ(info.fullName, "Визорел версии 1.0");
    EXPECT_EQ(info.shortName, "Визорел");
    EXPECT_EQ(info.keystoreProtocol, 0);
    EXPECT_EQ(info.chipType, "ST19-005");
    EXPECT_EQ(info.keystoreTypes, std::vector<KeyStoreType>{0});
}

} // namespace
