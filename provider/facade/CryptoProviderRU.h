#pragma once

#include "provider/facade/ICryptoProvider.h"

#include <string>
#include <vector>

// The provider behind every session. It remembers the current key store and key and the crypto types it
// may use. No key-store kind is served yet: listing and selecting stores says so (FunctionNotImplemented,
// KeyStoreNotSelected), and every operation that needs a current store reports KeyStoreNotSelected.
class CryptoProviderRU : public ICryptoProvider
{
  public:
    CryptoProviderRU();

    void clearCache() override;
    std::vector<std::string> availableCrypto(const std::vector<std::string>& requested) override;
    void setAllowedCrypto(const std::vector<std::string>& allowed) override;
    std::string cryptoTypeVersion(std::string_view cryptoType) override;
    CryptoTypeInfo getCryptoTypeInfo(std::string_view cryptoType) override;
    std::vector<std::string> keyStoreList(KeyStoreType type) override;
    void selectKeyStore(KeyStoreType type, std::string_view id, bool createNewStore) override;
    void clearKeyStoreCache() override;
    void forgetKeyStore() override;
    std::string getKeyStoreId() override;
    KeyStoreInfo getKeyStoreInfo() override;
    bool needInitRND() override;
    void initRND(int (*callback)(int, int, int, void*)) override;
    KeyInfo setKey(std::string_view alias) override;
    void clearKeyCache() override;
    void forgetKey() override;
    KeyInfo getKeyInfo() override;
    std::wstring getKeyPassword() override;

    const std::vector<std::string>& allowedCrypto() const { return allowed_; }

  protected:
    // The current store; KeyStoreNotSelected while none is open.
    [[noreturn]] void requireCurrentKeyStore() const;

  private:
    // The version of a crypto type as the registry reads it from opened devices or the CSP.
    std::string readVersion(std::string_view cryptoType);

    std::string currentId_;
    std::string currentAlias_;
    std::vector<std::string> allowed_;
};

// The provider of a multiclient session: selecting a key also sets the password it was made with.
class Multiclient : public CryptoProviderRU
{
  public:
    explicit Multiclient(const std::wstring& password);
    ~Multiclient() override;
    Multiclient(const Multiclient&) = delete;
    Multiclient& operator=(const Multiclient&) = delete;

    KeyInfo setKey(std::string_view alias) override;

  private:
    // The password, XOR-masked with a random mask of its own length.
    std::vector<std::uint32_t> masked_;
    std::vector<std::uint32_t> mask_;
};
