#pragma once

#include "pkcs11/helper/Helper.h"

// Which key objects on a token belong to one key. A CKA_ID is only a hint: other applications may give
// one id to several key pairs. A key listed from the token is tied to the value of its own public key
// object; where several private keys share its id, the private key is the one whose label is the label
// of that public key. When nothing tells the objects apart the answer is AmbiguousKeyId, never another
// key's object.
namespace key_pairing
{

// The public key object with the key's id and, when known, its public value (empty: not known).
// KeyNotFound when there is none; AmbiguousKeyId when the value is not known and the id names more
// than one public or private key.
CK_OBJECT_HANDLE publicKey(pkcs11::Helper& helper, const ByteVector& id, const ByteVector& publicValue);
// The private key object of the key with this id and public value.
CK_OBJECT_HANDLE privateKey(pkcs11::Helper& helper, const ByteVector& id, const ByteVector& publicValue);
// At listing: the value of the public key object that belongs to this private key object (empty for
// the one pair of its id when that has no CKA_VALUE). KeyNotFound when the id names no public key;
// AmbiguousKeyId when the pair cannot be told.
ByteVector pairedPublicValue(pkcs11::Helper& helper, CK_OBJECT_HANDLE privateKey, const ByteVector& id);

} // namespace key_pairing
