#pragma once

#include "pkcs11/binding/Pkcs11.h"
#include "pki/algorithms/AlgorithmId.h"
#include "pki/x509/PublicKey.h"
#include "provider/types/KeyStoreType.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class MetaInfoContainer;
class X509;

namespace pkcs11
{

// How a helper's session was opened (values as stored).
enum class SessionMode : std::uint32_t {
    Admin = 0,            // security-officer login when a PIN is given
    User = 1,             // user login when a PIN is given
    NoLogin = 2,          // no login
    NoLoginAllSlots = 3,  // no login; the module's full slot list is read first
};

// A key password kept in a key's label, hashed; its buffer is wiped when released.
using PasswordHash = PinBytes;

using KeyPairHandles = std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>; // (public key, private key)

// One PKCS#11 session on one slot of a loaded module, open for the helper's life, and every
// object-level operation the tokens need, with their fixed templates.
class Helper
{
  public:
    // Selects the slot (the module's current slot changes), opens a read-write session and logs in
    // as the mode says when a PIN is given. A failing login closes the session again.
    Helper(std::shared_ptr<Pkcs11> module, CK_SLOT_ID slot, SessionMode mode, const PinBytes& pin);
    // The slot of the token with this serial (DeviceNotFound before anything is opened).
    Helper(std::shared_ptr<Pkcs11> module, const std::string& serial, SessionMode mode, const PinBytes& pin);
    // Logs out when this helper logged in, closes the session; a failing close is logged, never thrown.
    // A session the module lost to a re-initialisation is left alone.
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    std::shared_ptr<Pkcs11> get() const { return module_; }
    // The session handle is checked against the module's epoch (see liveSession).
    std::pair<SessionMode, CK_SESSION_HANDLE> session() const { return {mode_, liveSession()}; }

    // FunctionNotImplemented when the module lists no C_InitPIN.
    void initPin(const PinBytes& pin);
    void changePin(const PinBytes& oldPin, const PinBytes& newPin);

    // GOST R 34.10 pairs only (UnsupportedAlgorithm otherwise).
    KeyPairHandles generateKeyPair(const ByteVector& id, const AlgorithmId& signAlgorithm,
                                   const ObjectIdentifier& paramSet, bool derive);
    KeyPairHandles generateRSAKeyPair(const ByteVector& id, const AlgorithmId& algorithm, CK_ULONG modulusBits);
    KeyPairHandles findKeyByParams(const AlgorithmId& algorithm, const ObjectIdentifier& paramSet, bool derive);
    // By CKA_ID and class, through the helper's cache; a miss is tried once more without the id's
    // leading zero bytes. KeyNotFound when neither finds the key; AmbiguousKeyId when the id names
    // more than one object of the class (one of them would be another key's).
    CK_OBJECT_HANDLE findKeyObject(const ByteVector& id, const ByteVector& classValue);
    // Every object of the class with this CKA_ID, or when there is none, with the id's leading zero
    // bytes removed; not cached.
    std::vector<CK_OBJECT_HANDLE> findKeyObjects(const ByteVector& id, const ByteVector& classValue);
    CK_OBJECT_HANDLE findPrivateKey(const X509& certificate);
    CK_OBJECT_HANDLE findPrivateKey(const PublicKey& publicKey);
    CK_OBJECT_HANDLE findPrivateKey(const ByteVector& issuer, const ByteVector& serial);

    ByteVector readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // The attribute's bytes as text; empty when it cannot be read.
    std::string readStringAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    void writeAttribute(CK_OBJECT_HANDLE object, const ByteVector& value, CK_ATTRIBUTE_TYPE type);
    CK_OBJECT_HANDLE createObject(Pkcs11Template& attributes);
    std::vector<CK_OBJECT_HANDLE> findObjects(Pkcs11Template& attributes);
    // Destroys the object and forgets every cached key search that answered with it.
    void deleteObject(CK_OBJECT_HANDLE object);

    CK_OBJECT_HANDLE createMetaInfo(const std::string& label, bool mark);
    CK_OBJECT_HANDLE metaObjectId(const std::string& label, bool mark);
    void deleteMetaInfo(const std::string& label, bool mark);
    // Returns when the key has no password or the hash is right; KeyBlocked or InvalidPassword
    // otherwise, counting the failure on the token when asked to.
    void verifyKeyPassword(CK_OBJECT_HANDLE key, const PasswordHash& hash, bool countFailures);
    void changeKeyPassword(CK_OBJECT_HANDLE key, const PasswordHash& hash, std::uint8_t maxTries);
    // The container kept in a key's label; a label that is none, Base64 or not, or that cannot be read
    // gives an empty container.
    MetaInfoContainer labelContainer(CK_OBJECT_HANDLE key);

    // The two halves of every result but a CKM_RSA_PKCS one come back exchanged.
    ByteVector sign(CK_OBJECT_HANDLE key, const ByteVector& data, CK_MECHANISM_TYPE mechanism);
    // False only when the module finds no match; the key is given through a temporary session object.
    bool verifySign(const ByteVector& hash, const ByteVector& signature, const ByteVector& publicKey,
                    const ObjectIdentifier& paramSet, const Pkcs11Template& extra);
    bool verifyRsaSign(const ByteVector& data, const ByteVector& signature, Pkcs11Template& publicKeyTemplate,
                       CK_MECHANISM mechanism);

    CK_OBJECT_HANDLE createSessionKey(CK_OBJECT_HANDLE baseKey, CK_MECHANISM* mechanism,
                                      const ObjectIdentifier& paramSet, const AlgorithmId& cipher,
                                      const Pkcs11Template& extra);
    ByteVector wrapKey(CK_OBJECT_HANDLE wrappingKey, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_OBJECT_HANDLE unwrapKey(CK_OBJECT_HANDLE unwrappingKey, CK_MECHANISM* mechanism,
                               Pkcs11Template& attributes, const ByteVector& wrapped);

    // Certificates of one kind, passed to the module as the PKCS#11 certificate category.
    std::vector<X509> certificateList(CertType type);
    CK_OBJECT_HANDLE findCertificate(const ByteVector& id, CertType type);
    void deleteCertificate(const ByteVector& id, CertType type);
    ByteVector findCertificateByPublicKey(const ByteVector& publicKey);
    // Replaces every certificate object with this id (any kind) by the new one.
    CK_OBJECT_HANDLE importCertificate(const ByteVector& id, const std::string& label, const ByteVector& der,
                                       CertType type, bool onToken);
    // Session objects of PEM or DER certificates, one handle per certificate in the order given; copies of
    // one certificate share a handle, and no object already in the session is replaced.
    std::vector<CK_OBJECT_HANDLE> importCertificateChain(const std::vector<ByteVector>& certificates,
                                                         CertType type);
    // The own module's chain verification: its return value unchanged, and the index at which it stopped.
    // It is done in steps with between_items::yield() between them.
    CK_RV verifyCertificate(const std::vector<CK_OBJECT_HANDLE>& chain, const std::vector<CK_OBJECT_HANDLE>& trusted,
                            const std::vector<ByteVector>& crls, std::uint32_t& failedIndex);

  private:
    void open(CK_SLOT_ID slot, const PinBytes& pin);
    std::vector<CK_OBJECT_HANDLE> searchKeyObjects(const ByteVector& id, const ByteVector& classValue);
    // The session handle while the module is still in the initialisation that gave it; after a
    // re-initialisation pkcs11::Exception CKR_SESSION_HANDLE_INVALID, never another session's handle.
    CK_SESSION_HANDLE liveSession() const;
    // A certificate object made from the certificate's id and DER, without touching other objects.
    CK_OBJECT_HANDLE createCertificateObject(const X509& certificate, const std::string& label, CertType type,
                                             bool onToken);

    using KeyCacheKey = std::pair<ByteVector, ByteVector>; // (CKA_ID, CKA_CLASS value)

    std::shared_ptr<Pkcs11> module_;
    SessionMode mode_;
    CK_SESSION_HANDLE session_ = 0;
    std::uint64_t epoch_ = 0;
    bool loggedIn_ = false;
    std::map<KeyCacheKey, CK_OBJECT_HANDLE> keyCache_;
};

} // namespace pkcs11
