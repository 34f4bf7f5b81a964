#pragma once

#include "provider/csp/Container.h"

#include <string_view>

// A key container of the CryptoPro CSP.
class CryptoProContainer : public capi::Container
{
  public:
    // CryptoProCSPLoadError unless the CryptoPro CSP is installed.
    static void checkInstalled();

    // An existing container by name (UTF-8); an empty name lets the user choose in the CSP's window.
    // KeyStoreNotSelected when nothing is chosen.
    explicit CryptoProContainer(std::string_view id);
    // A new container, known by a random id until its key is created.
    CryptoProContainer();

    std::string cryptoType() const override;
    KeyStoreType type() const override { return 2; }
    // KeyAliasContainCyrillic for an alias with "HDIMAGE" and Cyrillic letters.
    void createNewKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& signAlgorithm,
                      std::string_view paramSetOid, std::string_view secondOid,
                      std::wstring_view password) override;
    std::shared_ptr<DigestEngine> digestEngine() override;
    bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                    const AlgorithmId& signAlgorithm, std::string_view paramSetOid, bool flag) override;
    bool isAlgParamsValid(const AlgorithmId&, std::string_view) const override { return true; }
    unsigned signParamsOid() const override { return 105; }
    unsigned keyAliasParam() const override { return 111; }
};
