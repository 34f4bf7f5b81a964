/*
 * Compares the ready-made attribute values with the bytes a module reads, turning the object class
 * ones back into a CK_ULONG first.
 */
#include "pkcs11/binding/AttributeValues.h"

#include "pkcs11/binding/Pkcs11Types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

CK_ULONG asUlong(const ByteVector& bytes)
{
    // Starts with every bit set, so a value that is too short leaves bytes that match no class
    // constant; the copy is bounded by the shorter of both sizes.
    CK_ULONG value = ~CK_ULONG(0);
    EXPECT_EQ(bytes.size(), sizeof(value));
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
    return value;
}

TEST(AttributeValues, BytesOfEachConstant)
{
    EXPECT_EQ(pkcs11::TRUE_VALUE, ByteVector{1});
    EXPECT_EQ(pkcs11::FALSE_VALUE, ByteVector{0});
    EXPECT_EQ(asUlong(pkcs11::DATA_VALUE), CKO_DATA);
    EXPECT_EQ(asUlong(pkcs11::CERTIFICATE_VALUE), CKO_CERTIFICATE);
    EXPECT_EQ(asUlong(pkcs11::PUBLIC_KEY_VALUE), CKO_PUBLIC_KEY);
    EXPECT_EQ(asUlong(pkcs11::PRIVATE_KEY_VALUE), CKO_PRIVATE_KEY);
    EXPECT_EQ(asUlong(pkcs11::SECRET_KEY_VALUE), CKO_SECRET_KEY);
    EXPECT_EQ(pkcs11::PELMO2_VALUE, (ByteVector{'p', 'E', 'l', 'm', 'o', '2'}));
    EXPECT_EQ(pkcs11::FAKTURA_LABEL, (ByteVector{'c', 'u', 'v', 's', 'u', 'd'}));
}

} // namespace
