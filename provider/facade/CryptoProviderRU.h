#pragma once

#include "provider/facade/ICryptoProvider.h"
#include "provider/keystore/KeyStore.h"

#include <memory>
#include <string>
#include <vector>

class HardwareDevice;
class Pkcs7;
class VerifySignEngine;

// The provider behind every session. It keeps the key stores it opened by id, remembers the current
// store and key, and the crypto types it may use. It holds no secret itself: PINs and key passwords are
// cached, masked, by the stores.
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
    void initPin(std::wstring_view adminPin, std::wstring_view userPin) override;
    void setPin(std::wstring_view pin) override;
    void changePin(std::wstring_view pin) override;
    bool needInitRND() override;
    void initRND(int (*callback)(int, int, int, void*)) override;
    void createNewKey(const KeyInfo& key, std::wstring_view password) override;
    std::vector<KeyInfo> getKeys() override;
    KeyInfo setKey(std::string_view alias) override;
    void clearKeyCache() override;
    void forgetKey() override;
    KeyInfo getKeyInfo() override;
    void setKeyPassword(std::wstring_view password) override;
    std::wstring getKeyPassword() override;
    void setKeyExternalId(std::uint64_t externalId) override;
    void changeKeyAlias(std::string_view alias) override;
    void changeKeyPassword(std::wstring_view password) override;
    void deleteKey() override;
    std::vector<std::string> listReaders() override;
    bool setTrustSignFontSize(std::uint8_t size) override;
    void createCryptoProContainer() override;

    std::vector<ByteVector> rawSign(const std::vector<ByteVector>& data, bool isPelmo,
                                    const std::vector<AlgorithmId>& digests) override;
    std::vector<ByteVector> cmsSign(const std::vector<DataForSign>& items, bool isPelmo) override;
    std::vector<ByteVector> signByCertificate(const ByteVector& certificateId, const std::vector<DataForSign>& items,
                                              bool isPelmo) override;
    std::string xmlSign(const ByteVector& certificateId, const std::string& xml) override;
    ByteVector confirm(const ByteVector& data, const std::vector<Pkcs9Attribute>& attributes) override;
    PublicKey getPublicKey(bool endian) override;
    bool verifyRawSign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                       std::string_view signAlgorithmOid, std::string_view paramSetOid, std::string_view cryptoType,
                       bool isPelmo) override;
    bool verifyDetachedSign(const ByteVector& data, const ByteVector& cms, std::string_view cryptoType, bool isPelmo,
                            const PublicKey& key, std::string_view paramSetOid) override;
    bool verifyAttachedSign(const ByteVector& cms, std::string_view cryptoType, bool isPelmo, const PublicKey& key,
                            std::string_view paramSetOid) override;
    bool verifyXmlSignature(const std::string& xml, std::string_view cryptoType) override;
    void initDigestEngine(std::string_view cryptoType) override;
    std::shared_ptr<DigestEngine> digestEngine() override;

    ByteVector createPkcs10(const SubjectDN& subject, Extensions& extensions, bool der,
                            const AlgorithmId& digest) override;
    ByteVector pkcs10Sign(const ByteVector& requestInfo, bool der, const AlgorithmId& digest) override;
    bool verifyPkcs10Sign(const ByteVector& request, std::string_view cryptoType) override;
    X509 getCertificate() override;
    void verifyCertificate(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                           const std::vector<ByteVector>& crls) override;
    X509 createSelfSignedCertificate(const ByteVector& request, std::uint64_t serial,
                                     const ValidityPeriod& validity) override;
    void installCertificateToSystemStore() override;
    ByteVector importCertificate(const ByteVector& encoding, CertType type) override;
    void deleteCertificate(const ByteVector& certificateId, CertType type) override;
    std::vector<X509> certificates(CertType type) override;
    KeyInfo setKeyByCertificate(const ByteVector& certificateId) override;
    std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& certificates, const std::vector<ByteVector>& data,
                                       std::string_view algorithmOid, std::string_view cryptoType) override;
    std::vector<ByteVector> cmsDecrypt(const std::vector<ByteVector>& messages, std::string_view cryptoType) override;

    const std::vector<std::string>& allowedCrypto() const { return allowed_; }

    // Selects an attached device of a hardware crypto type other than "zuvovi" as the current store and
    // verifies with it; every other type verifies in software, in the CSP or in the system's own module.
    std::shared_ptr<VerifySignEngine> verifySignEngine(std::string_view cryptoType);

    // The current store; KeyStoreNotSelected when the current id names no cached store.
    std::shared_ptr<KeyStore> currentKeyStore() const;
    // The store a selection opens or finds.
    std::shared_ptr<KeyStore> initCurrentKeyStore(KeyStoreType type, std::string_view id, bool createNewStore);
    // A cached device of that crypto type, looked for once more after listing the readers again.
    std::shared_ptr<HardwareDevice> getAnyHardwareDevice(std::string_view cryptoType);
    // KeyNotSelected without a current alias, KeyNotFound when the alias names no key any more.
    std::shared_ptr<KeyRecord> currentKey() const;
    KeyInfo getKeyInfo(const std::shared_ptr<KeyStore>& store, const std::shared_ptr<KeyRecord>& key) const;
    // EmptyKeyAlias, InvalidKeyAlias (the first forbidden byte), KeyAliasAlreadyExist, KeyStoreNotSelected.
    void checkNewAlias(std::string_view alias) const;

  protected:
    // The opened stores by id.
    KeyStoreCache& keyStoreCache() { return cache_; }

  private:
    std::vector<std::string> listDevices(KeyStoreType type);
    // A read CMS over data: against the signers' own certificates when it carries any, else with the key.
    bool verifyParsedSign(const ByteVector& data, const Pkcs7& parsed, std::string_view cryptoType,
                          bool isPelmo, const PublicKey& key, std::string_view paramSetOid);
    // AccessDenied unless the key may be changed.
    static void requireChangeable(const KeyRecord& key);

    KeyStoreCache cache_;
    std::string currentId_;
    std::string currentAlias_;
    std::vector<std::string> allowed_;
    std::shared_ptr<DigestEngine> digestEngine_;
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
