#pragma once

#include "pkcs11/helper/Helper.h"
#include "pki/cms/Pkcs7Enveloped.h"

#include <memory>

// The key agreement and key wrapping of the Rutoken ECP 2.0 library.
namespace rutoken2
{

// The parameter of the library's GOST R 34.10-2012 key agreement (0xD4321007): KDF 9, the peer key's
// length and bytes, the UKM's length and bytes, numbers 32-bit little-endian. Encrypting draws a new
// UKM of the same length into info first.
ByteVector deriveParams(EncryptionInfo& info, const ByteVector& peerPublicKey, bool encrypt);

// Encrypting: a new extractable content key wrapped under the key-encryption key, its 32 key bytes and
// MAC put into info. Decrypting: the content key unwrapped from info. pkcs11::Exception 0x112
// (CKR_WRAPPED_KEY_LEN_RANGE) for a wrapped key of any length but 36 bytes, with info unchanged.
CK_OBJECT_HANDLE sessionKey(const std::shared_ptr<pkcs11::Helper>& helper, CK_OBJECT_HANDLE kek,
                            EncryptionInfo& info, bool encrypt);
// Wraps an existing content key for one more recipient into info.
void wrapInto(pkcs11::Helper& helper, CK_OBJECT_HANDLE kek, CK_OBJECT_HANDLE contentKey, EncryptionInfo& info);

} // namespace rutoken2
