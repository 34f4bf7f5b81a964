/*
 * Builds at start-up the constant byte strings that PKCS#11 attribute templates refer to: booleans
 * as one byte, object classes as a native CK_ULONG, and two texts without a closing zero.
 */
#include "pkcs11/binding/AttributeValues.h"

#include "pkcs11/binding/Pkcs11Types.h"

#include <cstring>
#include <string_view>

namespace pkcs11
{

namespace
{

// Keeps the machine's own width and byte order, because a module reads the bytes back as a
// CK_ULONG.
ByteVector nativeUlong(CK_ULONG value)
{
    ByteVector bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

ByteVector ascii(std::string_view text)
{
    return ByteVector(text.begin(), text.end());
}

} // namespace

const ByteVector TRUE_VALUE{CK_TRUE};
const ByteVector FALSE_VALUE{CK_FALSE};
const ByteVector DATA_VALUE = nativeUlong(CKO_DATA);
const ByteVector CERTIFICATE_VALUE = nativeUlong(CKO_CERTIFICATE);
const ByteVector PUBLIC_KEY_VALUE = nativeUlong(CKO_PUBLIC_KEY);
const ByteVector PRIVATE_KEY_VALUE = nativeUlong(CKO_PRIVATE_KEY);
const ByteVector SECRET_KEY_VALUE = nativeUlong(CKO_SECRET_KEY);
const ByteVector PELMO2_VALUE = ascii("pElmo2");
const ByteVector FAKTURA_LABEL = ascii("cuvsud");

} // namespace pkcs11
