/*
 * Fixes the behaviour of KeyRecord that the token and store code builds on: default values, alias
 * trimming, the digest that follows the sign algorithm, the order of the checks and the choice of
 * algorithm by parameter set. The cases use plain records with an empty certificate, so no device
 * or store is needed.
 */
#include "provider/keys/KeyRecord.h"
#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"
#include "provider/errors/ProviderErrors.h"

#include <gtest/gtest.h>

namespace
{

TEST(KeyRecord, NewRecordDefaultsAndDerivedDigest)
{
    const KeyRecord empty;
    // The value of NO_DEVICE_ID, which marks a key that has no number on a device.
    EXPECT_EQ(empty.id(), 0xFF);
    EXPECT_EQ(empty.externalId(), 0u);
    EXPECT_TRUE(empty.hasPassword());
    EXPECT_TRUE(empty.isChangeable());

    const KeyRecord key("  padded  ", GOST_R_3410_2012_256, crypto_pro_param::A, "rutoken_2", X509());
    EXPECT_EQ(key.alias(), "  padded  "); // the constructor keeps the alias as given
    EXPECT_EQ(key.digestAlgorithm(), GOST_R_3411_2012_256);
    EXPECT_EQ(key.id(), 0xFF);
    // GOST 28147 is a cipher with no digest paired to it, so construction fails.
    EXPECT_THROW(KeyRecord("a", GOST_28147, "", "std", X509()), UnsupportedAlgorithm);
}

// The steps share one record and build on each other: the digest set by GOST R 34.10-2001 must
// survive both the empty algorithm and the refused one.
TEST(KeyRecord, SetAliasTrimsAndSetSignAlgorithmKeepsDigestForEmpty)
{
    KeyRecord key;
    // Blanks, tabs and line breaks go from both ends, while the two inner blanks stay.
    key.setAlias(" \t inner  blanks \n");
    EXPECT_EQ(key.alias(), "inner  blanks");
    key.setSignAlgorithm(GOST_R_3410_2001);
    EXPECT_EQ(key.digestAlgorithm(), GOST_R_3411_1994);
    key.setSignAlgorithm(AlgorithmId());
    EXPECT_TRUE(key.signAlgorithm().empty());
    EXPECT_EQ(key.digestAlgorithm(), GOST_R_3411_1994);
    // No digest pair: the new sign algorithm is stored, the old digest stays.
    EXPECT_THROW(key.setSignAlgorithm(GOST_28147), UnsupportedAlgorithm);
    EXPECT_EQ(key.signAlgorithm(), GOST_28147);
    EXPECT_EQ(key.digestAlgorithm(), GOST_R_3411_1994);
}

TEST(KeyRecord, CheckRefusesInItsOrder)
{
    // The second argument is passed only for its type, which decltype hands to EXPECT_THROW; its
    // value is never used.
    const auto expectCheck = [](const KeyRecord& key, auto expected) {
        EXPECT_THROW(key.check(), decltype(expected)) << key.alias();
    };
    // This record lacks a parameter set too, so the result shows that the alias is checked first.
    // An alias of blanks counts as empty even though the constructor does not trim it.
    expectCheck(KeyRecord("   ", GOST_R_3410_2001, "", "std", X509()), EmptyKeyAlias());
    expectCheck(KeyRecord("k", AlgorithmId(), "", "std", X509()), UnknownAlgorithm());
    expectCheck(KeyRecord("k", GOST_R_3410_2001, "", "std", X509()), Gost3410ECParamsEmpty());
    // Only GOST keys need a parameter set; an RSA key passes without one.
    EXPECT_NO_THROW(KeyRecord("k", SHA256_WITH_RSA_ENCRYPTION, "", "rutoken_2", X509()).check());
    EXPECT_NO_THROW(KeyRecord("k", GOST_R_3410_2001, crypto_pro_param::A, "std", X509()).check());
    // Called directly, each partial check looks at its own field and ignores the other faults of
    // the record.
    EXPECT_THROW(KeyRecord(" ", AlgorithmId(), "", "", X509()).emptyAliasCheck(), EmptyKeyAlias);
    EXPECT_THROW(KeyRecord("", GOST_R_3410_2001, "", "", X509()).emptyKeyAlgParams(), Gost3410ECParamsEmpty);
}

// The older CryptoPro sets also lead to the 2012 256-bit algorithm, never to the 2001 one, so code
// that needs GOST R 34.10-2001 has to set it itself.
TEST(KeyRecord, SignAlgorithmByParameterSet)
{
    const struct {
        std::string oid;
        AlgorithmId expected;
    } cases[] = {
        {crypto_pro_param::A, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::B, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::C, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::XchA, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {crypto_pro_param::XchB, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {tc26_gost_3410::paramSetA_256, GOST_R_3410_2012_256_GOST_R_3411_2012_256_SIGN},
        {tc26_gost_3410::paramSetA_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {tc26_gost_3410::paramSetB_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {tc26_gost_3410::paramSetC_512, GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN},
        {"1.2.840.113549.1.1.1", RSA_ENCRYPTION},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findSignAlgorithmIdByParamsId(c.oid), c.expected) << c.oid;
    // The match covers the whole text, so a bare prefix or a trailing blank is refused.
    for (const char* refused : {"1.2.643.2.2.35.0", "", "1.2.643.2.2.35", "1.2.643.2.2.35.1 "})
        EXPECT_THROW(findSignAlgorithmIdByParamsId(refused), UnsupportedAlgorithm) << refused;
}

TEST(KeyRecord, FullKeyAlias)
{
    EXPECT_EQ(fullKeyAlias("a", "b"), "a_b");
    // The separator is added even between empty parts.
    EXPECT_EQ(fullKeyAlias("", ""), "_");
}

} // namespace
