#pragma once

#include "pkcs11/binding/Pkcs11Types.h"
#include "provider/keys/TokenKeyRecord.h"

#include <memory>

namespace pkcs11
{

// A key on a token behind a PKCS#11 module: the token key record plus the full CKA_ID its objects
// share. The base's one-byte key id is always derived from it.
class KeyRecord : public TokenKeyRecord
{
  public:
    // A new key.
    KeyRecord(std::string_view alias, std::uint16_t systemId, const AlgorithmId& signAlgorithm,
              std::string_view algParamsOid, const ParamCodeMap& codes, std::string_view cryptoType,
              const ByteVector& keyId);
    // A key read from a token: its key-information record. Without a password the record says none,
    // whatever the record data says. With forceGost2001 the key is a GOST R 34.10-2001 key whatever its
    // parameter-set code.
    KeyRecord(const ByteVector& keyId, const ByteVector& recordData, const ParamCodeMap& codes,
              std::string_view cryptoType, bool hasPassword, bool changeable, bool forceGost2001 = false);

    ByteVector keyId() const { return keyId_; }

    // The value of the key's own public key object as the module keeps it: what tells this key's
    // objects from those of another key with the same CKA_ID. Empty when the listing could not tell.
    const ByteVector& publicValue() const { return publicValue_; }
    void setPublicValue(const ByteVector& value) { publicValue_ = value; }
    // The private key object key generation returned; 0 for a listed key. Valid only in the token
    // session that generated the key.
    CK_OBJECT_HANDLE generatedPrivateKey() const { return generatedPrivateKey_; }
    void setGeneratedPrivateKey(CK_OBJECT_HANDLE handle) { generatedPrivateKey_ = handle; }

  private:
    ByteVector keyId_;
    ByteVector publicValue_;
    CK_OBJECT_HANDLE generatedPrivateKey_ = 0;
};

// The PKCS#11 record behind a provider key record; std::logic_error "not pkcs11 key" for a null
// pointer or a record of another store.
std::shared_ptr<KeyRecord> key(const std::shared_ptr<::KeyRecord>& record);

} // namespace pkcs11
