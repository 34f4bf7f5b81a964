// RSA public keys are the same key when they are the same numbers, whichever source encoded the modulus:
// a certificate's DER INTEGER keeps a sign byte, a PKCS#11 token's CKA_MODULUS has none.
#include "pki/x509/PublicKey.h"

#include <gtest/gtest.h>

namespace
{

RsaPublicKey key(ByteVector modulus, std::uint64_t exponent = 65537)
{
    RsaPublicKey rsa;
    rsa.modulus = std::move(modulus);
    rsa.exponent = exponent;
    return rsa;
}

} // namespace

TEST(RsaKeyEquality, SignByteDoesNotMakeAnotherKey)
{
    const RsaPublicKey fromCertificate = key({0x00, 0xC1, 0x02, 0x03});
    const RsaPublicKey fromToken = key({0xC1, 0x02, 0x03});
    EXPECT_EQ(fromCertificate, fromToken);
    EXPECT_EQ(PublicKey(fromCertificate), PublicKey(fromToken));
}

TEST(RsaKeyEquality, DifferentNumbersDiffer)
{
    const RsaPublicKey base = key({0xC1, 0x02, 0x03});
    const RsaPublicKey others[] = {
        key({0xC1, 0x02, 0x04}),       // another modulus
        key({0xC1, 0x02, 0x03, 0x00}), // a trailing zero is another number
        key({0x01, 0xC1, 0x02, 0x03}), // a leading non-zero byte too
        key({0xC1, 0x02, 0x03}, 3),    // another exponent
    };
    for (const RsaPublicKey& other : others) {
        EXPECT_NE(base, other);
        EXPECT_NE(PublicKey(base), PublicKey(other));
    }
}
