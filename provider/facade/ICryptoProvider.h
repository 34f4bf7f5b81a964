#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/x509/PublicKey.h"
#include "pki/x509/TbsCertificate.h"
#include "pki/x509/X509.h"
#include "provider/types/ValueTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DigestEngine;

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

    // Signing with the current key, or with the key of a certificate of the current store. isPelmo
    // asks for the internet-banking forms of CMS and raw signatures.
    virtual std::vector<ByteVector> rawSign(const std::vector<ByteVector>& data, bool isPelmo,
                                            const std::vector<AlgorithmId>& digests) = 0;
    virtual std::vector<ByteVector> cmsSign(const std::vector<DataForSign>& items, bool isPelmo) = 0;
    virtual std::vector<ByteVector> signByCertificate(const ByteVector& certificateId,
                                                      const std::vector<DataForSign>& items, bool isPelmo) = 0;
    virtual std::string xmlSign(const ByteVector& certificateId, const std::string& xml) = 0;
    virtual ByteVector confirm(const ByteVector& data, const std::vector<Pkcs9Attribute>& attributes) = 0;
    virtual PublicKey getPublicKey(bool endian) = 0;

    // Verification needs no private key; a signature that merely does not match gives false.
    virtual bool verifyRawSign(const ByteVector& data, const ByteVector& signature, const PublicKey& key,
                               std::string_view signAlgorithmOid, std::string_view paramSetOid,
                               std::string_view cryptoType, bool isPelmo) = 0;
    virtual bool verifyDetachedSign(const ByteVector& data, const ByteVector& cms, std::string_view cryptoType,
                                    bool isPelmo, const PublicKey& key, std::string_view paramSetOid) = 0;
    virtual bool verifyAttachedSign(const ByteVector& cms, std::string_view cryptoType, bool isPelmo,
                                    const PublicKey& key, std::string_view paramSetOid) = 0;
    virtual bool verifyXmlSignature(const std::string& xml, std::string_view cryptoType) = 0;
    virtual void initDigestEngine(std::string_view cryptoType) = 0;
    // Empty until initDigestEngine.
    virtual std::shared_ptr<DigestEngine> digestEngine() = 0;

    // Certificates and requests. der chooses the DER form of a request over its PEM text.
    virtual ByteVector createPkcs10(const SubjectDN& subject, Extensions& extensions, bool der,
                                    const AlgorithmId& digest) = 0;
    virtual ByteVector pkcs10Sign(const ByteVector& requestInfo, bool der, const AlgorithmId& digest) = 0;
    virtual bool verifyPkcs10Sign(const ByteVector& request, std::string_view cryptoType) = 0;
    virtual X509 getCertificate() = 0;
    virtual void verifyCertificate(const std::vector<ByteVector>& chain, const std::vector<ByteVector>& trusted,
                                   const std::vector<ByteVector>& crls) = 0;
    virtual X509 createSelfSignedCertificate(const ByteVector& request, std::uint64_t serial,
                                             const ValidityPeriod& validity) = 0;
    virtual void installCertificateToSystemStore() = 0;
    // The new certificate id; empty for a CRL.
    virtual ByteVector importCertificate(const ByteVector& encoding, CertType type) = 0;
    virtual void deleteCertificate(const ByteVector& certificateId, CertType type) = 0;
    virtual std::vector<X509> certificates(CertType type) = 0;
    virtual KeyInfo setKeyByCertificate(const ByteVector& certificateId) = 0;
    virtual std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& certificates,
                                               const std::vector<ByteVector>& data,
                                               std::string_view algorithmOid, std::string_view cryptoType) = 0;
    virtual std::vector<ByteVector> cmsDecrypt(const std::vector<ByteVector>& messages,
                                               std::string_view cryptoType) = 0;
};

// A new, independent provider.
std::shared_ptr<ICryptoProvider> getCryptoProvider();

// A new provider of the multiclient kind that keeps the given key password for its keys.
std::shared_ptr<ICryptoProvider> getMulticlientProvider(const std::wstring& password);
