#pragma once

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/ByteVector.h"
#include "pki/cms/Pkcs7.h"
#include "pki/cms/Pkcs9Attributes.h"
#include "pki/pkcs10/Extensions.h"
#include "pki/pkcs10/Pkcs10.h"
#include "pki/pkcs10/SubjectDN.h"
#include "pki/x509/PublicKey.h"
#include "pki/x509/X509.h"
#include "provider/keys/KeyRecord.h"
#include "provider/types/KeyStoreType.h"
#include "provider/types/SecretText.h"

#include "crypto/gost/Endian.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DigestEngine;

using KeyList = std::map<std::string, std::shared_ptr<KeyRecord>>;
using RandomCallback = int (*)(int, int, int, void*);

class KeyStore;

// The opened stores of a provider by store id, in byte order of the ids.
using KeyStoreCache = std::map<std::string, std::shared_ptr<KeyStore>>;

// The base of every key store: a CSP container, a device in a reader, the MAC token. It keeps what all
// stores share: the key list by alias, the certificate lists by kind, the store PIN and key passwords
// (held only XOR-masked with a mask of the store's own), and builds requests, raw and CMS signatures on
// top of the store's own sign.
class KeyStore
{
  public:
    KeyStore();
    virtual ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    virtual std::string cryptoType() const = 0;
    virtual KeyStoreType type() const = 0;
    virtual void initPin(std::wstring_view adminPin, std::wstring_view userPin);
    virtual bool isPinSet() = 0;
    virtual void setPin(std::wstring_view pin) = 0;
    virtual void changePin(std::wstring_view pin) = 0;
    // Fills an empty sign-tool name of the extensions from the key's crypto type (the caller sees it).
    virtual ByteVector createPkcs10(const KeyRecord& key, const SubjectDN& subject, Extensions& extensions,
                                    bool der, const AlgorithmId& digest);
    // DER, or PEM text in lines of 64; InvalidKeyForPkcs10 when the request's key is not the key's.
    virtual ByteVector pkcs10Sign(const KeyRecord& key, const ByteVector& requestInfo, bool der,
                                  const AlgorithmId& digest);
    virtual void setKeyPassword(const KeyRecord& key, std::wstring_view password) = 0;
    virtual void createNewKey(std::string_view alias, std::uint16_t systemId,
                              const AlgorithmId& signAlgorithm, std::string_view paramSetOid,
                              std::string_view cryptoType, std::wstring_view password) = 0;
    virtual void createNewRsaKey(std::string_view alias, std::uint16_t systemId, std::wstring_view password,
                                 std::uint16_t bits);
    virtual void setKeyExternalId(const KeyRecord& key, std::uint64_t externalId) = 0;
    virtual void changeKeyAlias(const KeyRecord& key, std::string_view alias) = 0;
    virtual void changeKeyPass(const KeyRecord& key, std::wstring_view password) = 0;
    virtual void deleteKey(const KeyRecord& key) = 0;
    virtual bool isKeyPasswordSet(const KeyRecord& key);
    virtual bool needInitRND();
    virtual void initRND(RandomCallback callback);
    virtual std::shared_ptr<DigestEngine> digestEngine() = 0;
    // One SignedData per attribute set, signed by the key.
    virtual std::vector<Pkcs7> cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                                       bool endian);
    virtual ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) = 0;
    virtual void deleteUserCertificate(const KeyRecord& key) = 0;
    virtual void importCertificate(const ByteVector& certificate, CertType type) = 0;
    virtual void deleteCertificate(const ByteVector& certificate, CertType type) = 0;
    virtual void importCertificateCrl(const ByteVector& crl);
    virtual std::vector<Pkcs7> signByCert(const X509& certificate,
                                          const std::vector<pkcs9::Attributes>& attributes, bool endian) = 0;
    virtual std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& recipients,
                                               const std::vector<ByteVector>& data,
                                               const AlgorithmId& cipher);
    virtual void cmsDecrypt(std::vector<ByteVector>& out, const std::vector<ByteVector>& messages);
    virtual std::shared_ptr<KeyRecord> findKeyByCertificate(const ByteVector& certificate, bool useCache) = 0;
    virtual X509 findCertificateByKey(const KeyRecord& key) = 0;
    // Drops the cached PIN, key passwords, key list and certificate lists; id, mask and flags stay.
    virtual void clearCache();
    virtual void deleteCachedPin();
    virtual void deleteCachedPassword(std::string_view alias);
    virtual void forgetKey(const KeyRecord& key);
    // PasswordRequired (carrying the alias as given) when none is cached under the trimmed alias.
    virtual SecretWString getCachedPassword(std::string_view alias) const;
    virtual bool verifySign(const ByteVector& data, const ByteVector& signature, const ByteVector& publicKey,
                            const AlgorithmId& algorithm, std::string_view paramSetOid, bool endian) = 0;
    virtual RsaPublicKey getRsaPublicKey(const KeyRecord& key);
    // X then Y as the store gives them.
    virtual ByteVector getPublicKey(const KeyRecord& key) = 0;
    virtual std::vector<X509> certificateList(CertType type) = 0;
    // The factory user PIN; stores with another default override it.
    virtual SecretWString defaultUserPin() const;
    virtual void setCachedPin(std::wstring_view pin);
    virtual void setCachedPassword(std::string_view alias, std::wstring_view password);
    // The default PIN while the factory PIN is in force, else the cached one (PinRequired without).
    virtual SecretWString getCachedPin();
    // True when the store needs no PIN or one is at hand (cached or the factory default).
    bool pinAtHand();
    // Rereads the key list from the store (through addKeyRecord).
    virtual void updateKeysInfo() = 0;
    // One signature per item, as the store produces it.
    virtual std::vector<ByteVector> sign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                         bool endian) = 0;
    virtual std::vector<ByteVector> rsaSign(const KeyRecord& key, const std::vector<ByteVector>& data,
                                            const std::vector<AlgorithmId>& digests);

    std::string id() const { return id_; }
    void setId(std::string_view id) { id_ = id; }
    bool hasPinCode() const { return hasPinCode_; }
    void setHasPinCode(bool value) { hasPinCode_ = value; }
    bool isUserPinDefault() const { return isUserPinDefault_; }
    void setIsUserPinDefault(bool value) { isUserPinDefault_ = value; }

    KeyList getKeys() const { return keys_; }
    KeyList getKeysList();
    // EmptyKeyAlias for an empty alias; replaces a record of the same alias.
    void addKeyRecord(const std::shared_ptr<KeyRecord>& key);
    void removeKeyRecord(const std::shared_ptr<KeyRecord>& key);
    void clearKeysList() { keys_.clear(); }

    // A miss with useCache rereads the store once; a miss after a reread raises KeyNotFound.
    std::shared_ptr<KeyRecord> findKeyByAlias(std::string_view alias, bool useCache);
    std::shared_ptr<KeyRecord> findKeyById(std::uint64_t externalId, bool useCache);

    std::vector<X509> certificates(CertType type);
    // CertificateNotFound after a reread.
    X509 findCertificate(const ByteVector& certificateId, CertType type, bool useCache);
    void addX509(const X509& certificate, CertType type);
    void removeX509(const ByteVector& certificateId, CertType type);

    // GOST signatures from sign, their halves exchanged unless endian; RSA from rsaSign.
    std::vector<ByteVector> rawSign(const KeyRecord& key, const std::vector<ByteVector>& data, bool endian,
                                    const std::vector<AlgorithmId>& digests);
    PublicKey publicKey(const KeyRecord& key, Endian endian);
    Pkcs10::PublicKeyInfo formPublicKeyInfo(const KeyRecord& key);
    ByteVector digest(const ByteVector& data, const AlgorithmId& algorithm, Endian endian,
                      std::string_view paramSetOid);

  private:
    template <class Match> std::shared_ptr<KeyRecord> findKey(const Match& match, bool useCache);
    SecretWString masked(std::wstring_view text) const;

    std::string id_;
    bool hasPinCode_ = false;
    KeyList keys_;
    std::map<std::string, SecretWString> pinCache_;
    std::map<std::string, SecretWString> passwordCache_;
    SecretWString mask_;
    std::map<CertType, std::vector<X509>> certificates_;
    bool isUserPinDefault_ = false;
};

// The comparison key of an alias: escaped as a JSON string with every slash and backslash then removed;
// in a store of type 7 also cut at the first ".key".
std::string prepareAliasForCheck(std::string_view alias, KeyStoreType type);

// The PEM form of a request: Base64 of the DER in lines of 64, each ended by a line feed, between the
// request markers.
ByteVector pkcs10Pem(const ByteVector& der);
