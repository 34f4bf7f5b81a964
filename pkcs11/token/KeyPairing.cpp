#include "pkcs11/token/KeyPairing.h"

#include "pkcs11/binding/AttributeValues.h"
#include "provider/errors/ProviderErrors.h"

#include <algorithm>
#include <optional>

namespace key_pairing
{

namespace
{

std::optional<ByteVector> attributeOf(pkcs11::Helper& helper, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    try {
        return helper.readAttribute(object, type);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The objects whose attribute has this value; an object whose attribute cannot be read is none of them.
std::vector<CK_OBJECT_HANDLE> withAttribute(pkcs11::Helper& helper, const std::vector<CK_OBJECT_HANDLE>& objects,
                                            CK_ATTRIBUTE_TYPE type, const ByteVector& value)
{
    std::vector<CK_OBJECT_HANDLE> matching;
    std::copy_if(objects.begin(), objects.end(), std::back_inserter(matching),
                 [&](CK_OBJECT_HANDLE object) { return attributeOf(helper, object, type) == value; });
    return matching;
}

CK_OBJECT_HANDLE theOnly(const std::vector<CK_OBJECT_HANDLE>& objects)
{
    if (objects.empty())
        throw KeyNotFound();
    if (objects.size() > 1)
        throw AmbiguousKeyId();
    return objects.front();
}

} // namespace

CK_OBJECT_HANDLE publicKey(pkcs11::Helper& helper, const ByteVector& id, const ByteVector& publicValue)
{
    const auto publics = helper.findKeyObjects(id, pkcs11::PUBLIC_KEY_VALUE);
    if (!publicValue.empty()) {
        const auto own = withAttribute(helper, publics, CKA_VALUE, publicValue);
        if (own.empty())
            throw KeyNotFound();
        return own.front(); // equal values are one key, whichever object holds it
    }
    const CK_OBJECT_HANDLE found = theOnly(publics);
    // With one public key but several private keys the public key may be any of theirs.
    if (helper.findKeyObjects(id, pkcs11::PRIVATE_KEY_VALUE).size() > 1)
        throw AmbiguousKeyId();
    return found;
}

CK_OBJECT_HANDLE privateKey(pkcs11::Helper& helper, const ByteVector& id, const ByteVector& publicValue)
{
    const auto privates = helper.findKeyObjects(id, pkcs11::PRIVATE_KEY_VALUE);
    if (privates.size() <= 1)
        return theOnly(privates);
    if (publicValue.empty())
        throw AmbiguousKeyId();
    const auto label = attributeOf(helper, publicKey(helper, id, publicValue), CKA_LABEL);
    if (!label || label->empty())
        throw AmbiguousKeyId();
    return theOnly(withAttribute(helper, privates, CKA_LABEL, *label));
}

ByteVector pairedPublicValue(pkcs11::Helper& helper, CK_OBJECT_HANDLE privateKey, const ByteVector& id)
{
    std::vector<CK_OBJECT_HANDLE> publics = helper.findKeyObjects(id, pkcs11::PUBLIC_KEY_VALUE);
    if (publics.empty())
        throw KeyNotFound();
    const auto privates = helper.findKeyObjects(id, pkcs11::PRIVATE_KEY_VALUE);
    const bool onePair = publics.size() == 1 && privates.size() <= 1;
    if (!onePair) {
        // Pairs made by other applications share their label; the pair must be the only one with it.
        const auto label = attributeOf(helper, privateKey, CKA_LABEL);
        if (!label || label->empty() || withAttribute(helper, privates, CKA_LABEL, *label).size() != 1)
            throw AmbiguousKeyId();
        publics = withAttribute(helper, publics, CKA_LABEL, *label);
        if (publics.size() != 1)
            throw AmbiguousKeyId();
    }
    const auto value = attributeOf(helper, publics.front(), CKA_VALUE);
    if (value && !value->empty())
        return *value;
    // A key without a value (RSA) needs no tie while its id names one pair only.
    if (onePair)
        return {};
    throw AmbiguousKeyId();
}

} // namespace key_pairing
