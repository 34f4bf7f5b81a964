#pragma once

#include "provider/csp/Provider.h"
#include "provider/keystore/KeyStore.h"

#include <memory>

namespace capi
{

class CspKeyRecord;

// A key store over one CSP key container, which holds at most one key. A new container gets its
// name from the first key created in it; then it is known by the CSP's unique name.
class Container : public KeyStore
{
  public:
    bool isPinSet() override { return true; }
    void setPin(std::wstring_view pin) override;
    void changePin(std::wstring_view pin) override;
    void setKeyPassword(const KeyRecord& key, std::wstring_view password) override;
    void createNewKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& signAlgorithm,
                      std::string_view paramSetOid, std::string_view secondOid,
                      std::wstring_view password) override;
    void createNewRsaKey(std::string_view alias, std::uint16_t systemId, std::wstring_view password,
                         std::uint16_t bits) override;
    void setKeyExternalId(const KeyRecord& key, std::uint64_t externalId) override;
    void changeKeyAlias(const KeyRecord& key, std::string_view alias) override;
    void changeKeyPass(const KeyRecord& key, std::wstring_view password) override;
    void deleteKey(const KeyRecord& key) override;
    bool isKeyPasswordSet(const KeyRecord&) override { return true; }
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    void deleteCertificate(const ByteVector& certificate, CertType type) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool isPelmo) override;
    std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& certificate, bool useCache) override;
    X509 findCertificateByKey(const KeyRecord& key) override;
    RsaPublicKey getRsaPublicKey(const KeyRecord& key) override;
    ByteVector getPublicKey(const KeyRecord& key) override;
    std::vector<X509> certificateList(CertType type) override;
    void updateKeysInfo() override;
    std::vector<ByteVector> sign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                 bool testParamSet) override;
    std::vector<ByteVector> rsaSign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                    const std::vector<AlgorithmId>& digests) override;

    virtual PROV_TYPE providerTypeByAlgorithm(const AlgorithmId& algorithm) const;
    virtual bool isAlgParamsValid(const AlgorithmId& algorithm, std::string_view paramSetOid) const = 0;
    virtual unsigned signParamsOid() const = 0;
    virtual unsigned keyAliasParam() const = 0;

    // KeyNotFound for a new container.
    std::string containerId() const;
    // KeyNotFound on an empty store, and once the container is gone.
    std::shared_ptr<KeyRecord> key();
    using KeyStore::rawSign;
    ByteVector rawSign(const ByteVector& data, const AlgorithmId& digestAlgorithm, bool testParamSet);
    void createKey(std::string_view alias, std::uint16_t systemId, const AlgorithmId& algorithm,
                   std::string_view paramSetOid, std::string_view secondOid, std::wstring_view password,
                   unsigned flags);
    void installCertificateToSystemStore(const KeyRecord& key, const ByteVector& certificate);
    PROV_TYPE provType() const { return provType_; }
    void setProvType(PROV_TYPE type) { provType_ = type; }

  protected:
    // An existing container (its id is set by the derived class).
    Container(std::string_view name, PROV_TYPE provType);
    // A new container.
    explicit Container(PROV_TYPE provType);

  private:
    // A key record holds an open context of the container and the key inside it. Such a context stays
    // bound to what it opened after the container was deleted, also when another container is made
    // under the same name; the CSP's behaviour on it is then undefined (one crashed on the next use).
    // So before a key record is used, the container is opened afresh by its unique name, and when it is
    // gone the records go, closing their handles.
    void dropKeysOfDeletedContainer();
    // The record's CSP key while its container is there; KeyNotFound once it is gone.
    const CspKeyRecord& liveKey(const KeyRecord& key);

    bool isNew_;
    PROV_TYPE provType_;
};

} // namespace capi
