#pragma once

#include "pkcs11/helper/Helper.h"

#include <vector>

class KeyRecord;
namespace pkcs11
{
class KeyRecord;
}

// Object searches and key ids shared by the token's operations.
namespace token_objects
{

// The record of a key of a PKCS#11 token; std::logic_error "not pkcs11 key" for another store's.
const pkcs11::KeyRecord& record(const KeyRecord& key);
// Its full CKA_ID.
ByteVector keyId(const KeyRecord& key);
// The token objects of one class, as the module finds them.
std::vector<CK_OBJECT_HANDLE> ofClass(pkcs11::Helper& helper, CK_OBJECT_CLASS objectClass);
// The token data objects with this label.
std::vector<CK_OBJECT_HANDLE> dataObjects(pkcs11::Helper& helper, const ByteVector& label);

} // namespace token_objects
