#include <gtest/gtest.h>

#include "pki/algorithms/AlgorithmId.h"
#include "pki/asn1/Der.h"
#include "pki/testing/HexBytes.h"
#include "pki/x509/X509Errors.h"

namespace {

class AlgorithmIdTest : public ::testing::Test {
protected:
    void TearDown() override { x509::localization().setLanguage(Language::RU); }
};

TEST_F(AlgorithmIdTest, EncodesAlgorithmIdentifiers)
{
    // RFC 5754 (SHA-2 without parameters), RFC 8017 (RSA with NULL), RFC 4491 (GOST with NULL here)
    struct Case {
        const AlgorithmId* algorithm;
        const char* withoutNull;
        const char* withNull;
    } cases[] = {
        {&SHA256, "30 0B 06 09 60 86 48 01 65 03 04 02 01", "30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00"},
        {&SHA1, "30 07 06 05 2B 0E 03 02 1A", "30 09 06 05 2B 0E 03 02 1A 05 00"},
        {&GOST_R_3411_1994, "30 0A 06 06 2A 85 03 02 02 09 05 00", "30 0A 06 06 2A 85 03 02 02 09 05 00"},
        {&SHA256_WITH_RSA_ENCRYPTION, "30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00",
         "30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexText(c.algorithm->derEncoding(false)), c.withoutNull) << c.algorithm->name();
        EXPECT_EQ(hexText(c.algorithm->derEncoding(true)), c.withNull) << c.algorithm->name();
    }
    EXPECT_EQ(hexText(AlgorithmId().derEncoding(false)), "30 02 05 00");
    EXPECT_EQ(hexText(AlgorithmId().derEncoding(true)), "30 02 05 00");
    EXPECT_TRUE(AlgorithmId().empty());
}

TEST_F(AlgorithmIdTest, ComparesThroughTheEncoding)
{
    EXPECT_NE(AlgorithmId("", "2.16.840.1.101.3.4.2.1"), SHA256);
    EXPECT_EQ(AlgorithmId("", "1.2.643.2.2.9"), GOST_R_3411_1994);
    EXPECT_EQ(AlgorithmId("other name", "1.2.643.2.2.9"), GOST_R_3411_1994);
    EXPECT_NE(SHA1, RSA_ENCRYPTION);
    EXPECT_TRUE(GOST_R_3410_2001.isGost());
    EXPECT_TRUE(SHA1_WITH_RSA_ENCRYPTION.isRsa());
    EXPECT_TRUE(SHA1_WITH_RSA_ENCRYPTION.isSha());
    EXPECT_TRUE(SHA224.isSha());
}

TEST_F(AlgorithmIdTest, FindsByDerBytes)
{
    EXPECT_EQ(findDigestAlgorithmId(hexBytes("30 0A 06 06 2A 85 03 02 02 09 05 00")).name(), "GOST R 34.11-1994");
    EXPECT_THROW(findDigestAlgorithmId(hexBytes("30 08 06 06 2A 85 03 02 02 09")), UnknownAlgorithm);
    EXPECT_EQ(findDigestAlgorithmId(SHA256.derEncoding(false)).name(), "SHA256");
    EXPECT_EQ(findDigestAlgorithmId(SHA256.derEncoding(true)).name(), "SHA256");

    EXPECT_EQ(findSignAlgorithmId(hexBytes("06 06 2A 85 03 02 02 13")).name(), "GOST R 34.10-2001");
    EXPECT_EQ(findSignAlgorithmId(hexBytes("30 0A 06 06 2A 85 03 02 02 13 05 00")).name(), "GOST R 34.10-2001");
    EXPECT_THROW(findSignAlgorithmId(hexBytes("30 08 06 06 2A 85 03 02 02 13")), UnknownAlgorithm);
    // P-256 ecPublicKey and ecdsa-with-SHA256 are not in the tables
    EXPECT_THROW(findSignAlgorithmId(hexBytes("06 07 2A 86 48 CE 3D 02 01")), UnknownAlgorithm);
    EXPECT_THROW(findSignAlgorithmId(hexBytes("06 08 2A 86 48 CE 3D 04 03 02")), UnknownAlgorithm);
}

TEST_F(AlgorithmIdTest, FindsByOidAndName)
{
    EXPECT_EQ(findSignAlgorithmId("GOST R 34.10-2012-256").oid().toString(), "1.2.643.7.1.1.1.1");
    EXPECT_EQ(findSignAlgorithmId(ObjectIdentifier("1.2.840.113549.1.1.1")).name(), "RSA encryption");
    EXPECT_EQ(findDigestAlgorithmId(ObjectIdentifier("1.2.643.7.1.1.2.3")).name(), "GOST R 34.11-2012-512");
    EXPECT_EQ(findEncryptAlgorithmId(ObjectIdentifier("1.2.643.7.1.1.5.2")).name(), "GOST R 34.12-2015 K");
    try {
        findSignAlgorithmId("GOST R 34.11-1994");
        ADD_FAILURE();
    } catch (const UnsupportedAlgorithm& e) {
        EXPECT_EQ(e.algorithm(), "GOST R 34.11-1994");
    }
    x509::localization().setLanguage(Language::EN);
    try {
        findDigestAlgorithmId(ObjectIdentifier("1.2.3"));
        ADD_FAILURE();
    } catch (const UnsupportedAlgorithm& e) {
        EXPECT_EQ(e.algorithm(), "1.2.3");
        EXPECT_STREQ(e.what(), "Algorithm \"1.2.3\" is unsupported");
    }
    EXPECT_STREQ(UnsupportedAlgorithm("").what(), "Unknown cryptographic algorithm");
    EXPECT_THROW(findEncryptAlgorithmId(ObjectIdentifier("1.2.643.2.2.9")), UnsupportedAlgorithm);
}

TEST_F(AlgorithmIdTest, PairsTakeTheFirstMatch)
{
    const std::pair<AlgorithmId, const char*> signOf[] = {
        {GOST_R_3411_1994, "GOST R 34.10-2001"},
        {GOST_R_3411_2012_256, "GOST R 34.10-2012-256/GOST R 34.11-2012-256"},
        {SHA256, "SHA-256 with RSA Encryption"},
    };
    for (const auto& [digest, sign] : signOf) EXPECT_EQ(getSignAlgorithm(digest).name(), sign);
    EXPECT_EQ(getDigestAlgorithm(RSA_ENCRYPTION).name(), "SHA1");
    EXPECT_EQ(getDigestAlgorithm(GOST_R_3410_2012_512).name(), "GOST R 34.11-2012-512");
    EXPECT_EQ(getPublicKeyAlgorithmBySign(SHA384_WITH_RSA_ENCRYPTION).name(), "RSA encryption");
    EXPECT_EQ(getPublicKeyAlgorithmBySign(ECR_3410_2001).name(), "GOST R 34.10-2001");
    EXPECT_THROW(getPublicKeyAlgorithmBySign(SHA256), UnsupportedAlgorithm);
    EXPECT_THROW(getSignAlgorithm(GOST_28147), UnsupportedAlgorithm);
}

TEST_F(AlgorithmIdTest, DigestParamsAndLengths)
{
    EXPECT_EQ(getDigestAlgorithmParams(GOST_R_3410_2012_256), "1.2.643.7.1.1.2.2");
    EXPECT_EQ(getDigestAlgorithmParams(ECR_3410_2001), "1.2.643.2.2.30.1");
    EXPECT_EQ(getDigestAlgorithmParams(GOST_R_3410_2001), "1.2.643.2.2.30.1");
    EXPECT_THROW(getDigestAlgorithmParams(GOST_28147), UnsupportedAlgorithm);
    const std::pair<std::size_t, const char*> lengths[] = {
        {20, "SHA1"}, {28, "SHA224"}, {32, "SHA256"}, {48, "SHA384"}, {64, "SHA512"}};
    for (const auto& [size, name] : lengths) EXPECT_EQ(getShaAlgorithmByDigest(ByteVector(size)).name(), name);
    EXPECT_THROW(getShaAlgorithmByDigest({}), UnknownAlgorithm);
    EXPECT_THROW(getShaAlgorithmByDigest(ByteVector(33)), UnknownAlgorithm);
    EXPECT_EQ(gost3411::paramSet(true), "1.2.643.2.2.30.0");
    EXPECT_EQ(gost3411::paramSet(false), "1.2.643.2.2.30.1");
}

TEST_F(AlgorithmIdTest, GroupPredicates)
{
    EXPECT_TRUE(isGost2001(GOST_R_3411_1994));
    EXPECT_FALSE(isGost34102001(GOST_R_3411_1994));
    EXPECT_TRUE(isGost34102001(ECR_3410_2001));
    EXPECT_TRUE(isGost2012_256(GOST_R_3411_2012_256));
    EXPECT_TRUE(isGost34102012_256(GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN));
    EXPECT_FALSE(isGost34102012_256(GOST_R_3410_2012_512));
    EXPECT_TRUE(isGost2012_512(GOST_R_3411_2012_512));
    EXPECT_TRUE(isGost34102012_512(GOST_R_3410_2012_512));
    EXPECT_FALSE(isGost2001(RSA_ENCRYPTION));
}

}  // namespace
