#pragma once

#include "provider/types/ValueTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The one interface through which sessions and commands reach key stores and keys. PINs and passwords
// are wide texts, one code point per element. Signing, verification, certificates and encryption join
// this interface with the key stores that serve them.
class ICryptoProvider
{
  public:
    virtual ~ICryptoProvider() = default;

    // Drops the cached PINs, key passwords, key lists and certificate lists of every opened store.
    virtual void clearCache() = 0;
    virtual std::vector<std::string> availableCrypto(const std::vector<std::string>& requested) = 0;
    virtual void setAllowedCrypto(const std::vector<std::string>& allowed) = 0;
    virtual std::string cryptoTypeVersion(std::string_view cryptoType) = 0;
    virtual CryptoTypeInfo getCryptoTypeInfo(std::string_view cryptoType) = 0;
    virtual std::vector<std::string> keyStoreList(KeyStoreType type) = 0;
    virtual void selectKeyStore(KeyStoreType type, std::string_view id, bool createNewStore) = 0;
    virtual void clearKeyStoreCache() = 0;
    virtual void forgetKeyStore() = 0;
    virtual std::string getKeyStoreId() = 0;
    virtual KeyStoreInfo getKeyStoreInfo() = 0;
    virtual void initPin(std::wstring_view adminPin, std::wstring_view userPin) = 0;
    virtual void setPin(std::wstring_view pin) = 0;
    virtual void changePin(std::wstring_view pin) = 0;
    virtual bool needInitRND() = 0;
    virtual void initRND(int (*callback)(int, int, int, void*)) = 0;
    virtual void createNewKey(const KeyInfo& key, std::wstring_view password) = 0;
    virtual std::vector<KeyInfo> getKeys() = 0;
    virtual KeyInfo setKey(std::string_view alias) = 0;
    virtual void clearKeyCache() = 0;
    virtual void forgetKey() = 0;
    virtual KeyInfo getKeyInfo() = 0;
    virtual void setKeyPassword(std::wstring_view password) = 0;
    // The cached password of the current key; the caller wipes it after use.
    virtual std::wstring getKeyPassword() = 0;
    virtual void setKeyExternalId(std::uint64_t externalId) = 0;
    virtual void changeKeyAlias(std::string_view alias) = 0;
    virtual void changeKeyPassword(std::wstring_view password) = 0;
    virtual void deleteKey() = 0;
    virtual std::vector<std::string> listReaders() = 0;
    virtual bool setTrustSignFontSize(std::uint8_t size) = 0;
    virtual void createCryptoProContainer() = 0;
};

// A new, independent provider.
std::shared_ptr<ICryptoProvider> getCryptoProvider();

// A new provider of the multiclient kind that keeps the given key password for its keys.
std::shared_ptr<ICryptoProvider> getMulticlientProvider(const std::wstring& password);
