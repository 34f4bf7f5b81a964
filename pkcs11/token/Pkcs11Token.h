#pragma once

#include "devices/token/AbstractToken.h"
#include "pkcs11/helper/Helper.h"
#include "pkcs11/keys/Pkcs11KeyRecord.h"
#include "pki/cms/Pkcs7Enveloped.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MetaInfoContainer;

// A token reached through a PKCS#11 module. Every key-store operation is one complete cycle of a fresh
// PKCS#11 session, a user login, the work and the logout; what differs between token families (signing
// mechanisms, parameter-set codes, PIN encoding, tries left, the slot serial) is left to subclasses.
class Pkcs11Token : public AbstractToken
{
  public:
    // Loads the module at once: Pkcs11LoadError when it cannot be loaded.
    Pkcs11Token(const std::string& readerName, const std::string& modulePath);
    ~Pkcs11Token() override;

    using AbstractToken::addKeyToList;

    // Operations of a token family.
    virtual CK_MECHANISM_TYPE signAlgorithm(const AlgorithmId& signAlgorithm) = 0;
    // The serial text that selects the token's slot; the store id by default.
    virtual std::string pkcs11Serial() { return id(); }
    virtual CK_OBJECT_HANDLE publicKeyHandle(const KeyRecord& key);
    virtual CK_OBJECT_HANDLE privateKeyHandle(const KeyRecord& key);
    virtual int pinTries() = 0;
    // Agrees the key-encryption key of the private key and the peer's public key. Encrypting: makes a
    // new extractable content key and puts its wrapped form, MAC and the UKM drawn into info.
    // Decrypting: unwraps the content key from info.
    virtual CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info,
                                              const ByteVector& peerPublicKey, const AlgorithmId& cipher,
                                              bool encrypt) = 0;
    // The IV goes in as the mechanism parameter; what the module leaves there comes back in it.
    virtual ByteVector encrypt(CK_OBJECT_HANDLE key, const ByteVector& data, ByteVector& iv,
                               const AlgorithmId& cipher) = 0;
    virtual ByteVector decrypt(CK_OBJECT_HANDLE key, const ByteVector& cipherText, ByteVector& iv,
                               const AlgorithmId& cipher) = 0;
    // Whether further recipients can get an existing content key (wrapContentKey).
    virtual bool canWrapContentKey() const { return false; }
    // Encrypt-mode key agreement that wraps the given content key for one more recipient into info;
    // FunctionNotImplemented unless the family can.
    virtual void wrapContentKey(CK_OBJECT_HANDLE privateKey, EncryptionInfo& info, const ByteVector& peerPublicKey,
                                const AlgorithmId& cipher, CK_OBJECT_HANDLE contentKey);

    // Sessions and PINs.
    void openSession(pkcs11::SessionMode mode, std::wstring_view pin);
    void closeSession() noexcept;
    [[noreturn]] void handlePinError();
    std::shared_ptr<pkcs11::Helper> pkcs11Helper() const { return session_; }
    void login(std::wstring_view pin) override;
    void logout() noexcept override;
    void initPin(std::wstring_view adminPin, std::wstring_view userPin) override;
    // Whether the factory PIN is to be used, given what the token reports: not once it is known gone
    // for this token (refused once, or the SO set the user PIN).
    bool factoryPinInForce(bool tokenSaysDefault);
    void changePin(std::wstring_view pin) override;
    // The module's token information of the slot whose description names this token's reader.
    CK_TOKEN_INFO tokenInfo();

    // Key ids.
    ByteVector getNextKeyId();
    // The smallest one-byte id from first on that no object of the class uses; CardIsFull past 255.
    std::uint8_t findMinFreeId(CK_OBJECT_CLASS objectClass, std::uint8_t first);
    ByteVector keyFilesIds(CK_OBJECT_CLASS objectClass);

    // Keys.
    std::shared_ptr<TokenKeyRecord> generateKeyPair(std::string_view alias, std::uint16_t systemId,
                                                    const AlgorithmId& signAlgorithm, std::string_view paramSetOid,
                                                    std::wstring_view password) override;
    void changePassword(CK_OBJECT_HANDLE privateKey, std::wstring_view password);
    void changePassword(const KeyRecord& key, std::wstring_view password) override;
    void verifyPassword(const KeyRecord& key, std::wstring_view password) override;
    void setKey(const KeyRecord& key, std::wstring_view password) override;
    // Adds one key found on the token to the list; key discovery lists every key through it, so a family
    // that reads its records differently overrides it.
    // publicValue ties the record to its own objects (key_pairing); empty when nothing tells them.
    virtual void addKeyToList(const ByteVector& keyId, const ByteVector& recordData, bool hasPassword,
                              bool isChangeable, const X509& certificate, const ByteVector& publicValue);
    void writeKeyRecord(const TokenKeyRecord& record) override;
    void deleteKey(const KeyRecord& key) override;
    ByteVector getPublicKeyImpl(const KeyRecord& key) override;
    RsaPublicKey getRsaPublicKeyImpl(const KeyRecord& key);
    ByteVector signHash(const KeyRecord& key, const ByteVector& hash, const AlgorithmId& signAlgorithm) override;

    // Certificates.
    std::vector<X509> certificateList(CertType type) override;
    void importCertificate(const ByteVector& certificate, CertType type) override;
    // The certificate's id (its serial).
    ByteVector importCertificateWithId(const ByteVector& certificate, CertType type);
    void deleteCertificate(const ByteVector& certificateId, CertType type) override;
    ByteVector importUserCertificate(const KeyRecord& key, const ByteVector& certificate) override;
    void deleteUserCertificate(const KeyRecord& key) override;
    X509 findCertificateByKey(const KeyRecord& key) override;

    // Key discovery.
    void updateKeysInfoImpl() override;
    void addFakturaKey(CK_OBJECT_HANDLE object, const ByteVector& keyId);
    void addPelmoKey(CK_OBJECT_HANDLE object, const ByteVector& keyId);
    MetaInfoContainer convertKeyMetaInfo(CK_OBJECT_HANDLE object, const ByteVector& keyId);
    void addCommonKey(CK_OBJECT_HANDLE object, const ByteVector& keyId, const std::string& label);
    void addKeyByX509(const X509& certificate, const ByteVector& publicValue);

    // CMS signing.
    using SignedSet = std::pair<pkcs9::Attributes, ByteVector>; // (attribute set, its hash)
    std::vector<SignedSet> attributesWithDigest(const AlgorithmId& digestAlgorithm,
                                                const std::vector<pkcs9::Attributes>& sets, bool endian);
    std::vector<Pkcs7> cmsSign(const KeyRecord& key, const std::vector<pkcs9::Attributes>& attributes,
                               bool endian) override;
    std::vector<Pkcs7> signByCert(const X509& certificate, const std::vector<pkcs9::Attributes>& attributes,
                                  bool endian) override;
    std::vector<Pkcs7> groupSign(const KeyRecord& key, const std::vector<SignedSet>& sets, bool endian);
    std::vector<Pkcs7> groupSign(const X509& certificate, const std::vector<SignedSet>& sets, bool endian);
    // CMS enveloped data.
    std::vector<ByteVector> cmsEncrypt(const std::vector<ByteVector>& certificates,
                                       const std::vector<ByteVector>& dataItems, const AlgorithmId& cipher) override;
    void cmsDecrypt(std::vector<ByteVector>& results, const std::vector<ByteVector>& messages) override;
    pkcs11::KeyPairHandles findOrGenerateKeyPairByParams(const AlgorithmId& algorithm, std::string_view paramSetOid,
                                                         bool derive);

  protected:
    std::string modulePath() const { return modulePath_; }
    // The listing step itself; with forceGost2001 the record is a GOST R 34.10-2001 key whatever its code.
    void addKeyRecordToList(const ByteVector& keyId, const ByteVector& recordData, bool hasPassword,
                            bool isChangeable, const X509& certificate, const ByteVector& publicValue,
                            bool forceGost2001);

  private:
    // A PIN in the token's encoding, as the module takes it.
    PinBytes encodedPin(std::wstring_view pin) const;
    // The hash a key's label keeps of its password: GOST R 34.11-94 of the token's encoding.
    pkcs11::PasswordHash keyPasswordHash(std::wstring_view password) const;
    // The key whose objects a record names: the record itself, or for a plain copy of a listed key's
    // record the one listed key with its one-byte id (AmbiguousKeyId when several have it).
    std::shared_ptr<KeyRecord> listedKey(const TokenKeyRecord& record) const;
    // The value that ties a private key object found by the listing to its public key; empty when the
    // pair cannot be told (the key's operations are then refused rather than crossed).
    ByteVector listingTie(CK_OBJECT_HANDLE privateKey, const ByteVector& keyId);
    // The current session; std::logic_error when the caller holds none.
    pkcs11::Helper& helper() const;

    std::shared_ptr<pkcs11::Helper> session_;
    std::string modulePath_;
};
