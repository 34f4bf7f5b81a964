/*
 * Narrows a general key record to the PKCS#11 one and runs attribute searches through the helper
 * the caller passes in; both searches demand CKA_TOKEN true, which keeps session objects out of
 * the results.
 */
#include "pkcs11/token/TokenObjects.h"

#include "pkcs11/binding/AttributeValues.h"
#include "pkcs11/helper/AttributeTemplate.h"
#include "pkcs11/keys/Pkcs11KeyRecord.h"

#include <stdexcept>

namespace token_objects
{

const pkcs11::KeyRecord& record(const KeyRecord& key)
{
    // The pointer form of the cast yields null for a foreign record, which allows the clearer
    // error below.
    const auto* record = dynamic_cast<const pkcs11::KeyRecord*>(&key);
    if (record == nullptr)
        throw std::logic_error("not pkcs11 key");
    return *record;
}

ByteVector keyId(const KeyRecord& key)
{
    return record(key).keyId();
}

std::vector<CK_OBJECT_HANDLE> ofClass(pkcs11::Helper& helper, CK_OBJECT_CLASS objectClass)
{
    pkcs11::AttributeTemplate attributes;
    attributes.add(CKA_TOKEN, pkcs11::TRUE_VALUE).addNumber(CKA_CLASS, objectClass);
    return helper.findObjects(attributes.get());
}

std::vector<CK_OBJECT_HANDLE> dataObjects(pkcs11::Helper& helper, const ByteVector& label)
{
    pkcs11::AttributeTemplate attributes;
    attributes.add(CKA_TOKEN, pkcs11::TRUE_VALUE).add(CKA_CLASS, pkcs11::DATA_VALUE).add(CKA_LABEL, label);
    return helper.findObjects(attributes.get());
}

} // namespace token_objects
