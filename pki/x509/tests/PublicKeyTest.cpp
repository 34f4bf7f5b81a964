#include <gtest/gtest.h>

#include <stdexcept>

#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/PublicKey.h"

namespace {

TEST(PublicKey, RsaExponentAndEncoding)
{
    EXPECT_TRUE(RsaPublicKey{}.exponentData().empty());
    EXPECT_EQ(hexText(RsaPublicKey{{}, 65537}.exponentData()), "01 00 01");
    const PublicKey rsa(RsaPublicKey{hexBytes("00 C5"), 0x80000001});
    EXPECT_EQ(hexText(rsa.derEncoding()), "03 0E 00 30 0B 02 02 00 C5 02 05 00 80 00 00 01");
    EXPECT_TRUE(RsaPublicKey{}.empty());
    EXPECT_FALSE(rsa.empty());
    EXPECT_TRUE(rsa.gostKey().empty());
    EXPECT_EQ(rsa.rsaKey().exponent, 0x80000001u);
}

TEST(PublicKey, GostEncodingAndHalves)
{
    ByteVector key(64, 0x5A);
    const ByteVector der = PublicKey(key).derEncoding();
    EXPECT_EQ(hexText(ByteVector(der.begin(), der.begin() + 5)), "03 43 00 04 40");
    EXPECT_EQ(der.size(), 69u);
    EXPECT_EQ(hexText(PublicKey(hexBytes("01 02 03 04")).reversePelmo2().gostKey()), "02 01 04 03");
    EXPECT_EQ(hexText(PublicKey(hexBytes("01 02 03")).reversePelmo2().gostKey()), "01 03 02");
    const PublicKey odd(hexBytes("01 02 03 04 05 06 07"));
    EXPECT_EQ(odd.reversePelmo2().reversePelmo2(), odd);
    EXPECT_THROW(PublicKey(RsaPublicKey{hexBytes("01"), 3}).reversePelmo2(), std::logic_error);
    EXPECT_TRUE(PublicKey(RsaPublicKey{hexBytes("01"), 3}).isRsa());
    EXPECT_TRUE(PublicKey().empty());
    EXPECT_TRUE(PublicKey().rsaKey().empty());
}

TEST(PublicKey, Equality)
{
    EXPECT_EQ(PublicKey(), PublicKey());
    EXPECT_NE(PublicKey(ByteVector{}), PublicKey(RsaPublicKey{}));
    EXPECT_EQ(PublicKey(hexBytes("01 02")), PublicKey(hexBytes("01 02")));
    EXPECT_NE(PublicKey(hexBytes("01 02")), PublicKey(hexBytes("01 03")));
    const PublicKey copy = PublicKey(RsaPublicKey{hexBytes("01"), 3});
    EXPECT_EQ(copy, PublicKey(PublicKey::Variant(RsaPublicKey{hexBytes("01"), 3})));
}

TEST(SubjectKeyInfo, EncodesParameters)
{
    SubjectKeyInfo gost{GOST_R_3410_2001, "1.2.643.2.2.35.1", "1.2.643.2.2.30.1", PublicKey(ByteVector(64, 1))};
    const der::ItemList algorithm = der::getSequense(gost.derEncodingAlgInfo());
    EXPECT_EQ(hexText(algorithm.at(1)), "30 12 06 07 2A 85 03 02 02 23 01 06 07 2A 85 03 02 02 1E 01");
    gost.digestParamSet.clear();
    EXPECT_EQ(hexText(der::getSequense(gost.derEncodingAlgInfo()).at(1)), "30 09 06 07 2A 85 03 02 02 23 01");
    gost.paramSet.clear();
    gost.digestParamSet = "1.2.643.2.2.30.1";
    EXPECT_EQ(hexText(der::getSequense(gost.derEncodingAlgInfo()).at(1)), "30 00")
        << "without a curve the digest set is left out, never written where the curve belongs";
    const SubjectKeyInfo rsa{RSA_ENCRYPTION, "", "", PublicKey(RsaPublicKey{hexBytes("00 C5"), 3})};
    EXPECT_EQ(hexText(rsa.derEncodingAlgInfo()), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
    const der::ItemList whole = der::getSequense(rsa.derEncoding());
    EXPECT_EQ(whole.at(1), rsa.key.derEncoding());
}

}  // namespace
