#include <gtest/gtest.h>

#include "pki/algorithms/Gost3410Params.h"
#include "pki/x509/X509Errors.h"

namespace {

TEST(Gost3410Params, ChecksCompatibility)
{
    EXPECT_NO_THROW(checkGost3410Params(GOST_R_3410_2012_256, "1.2.643.2.2.35.1"));
    EXPECT_NO_THROW(checkGost3410Params(GOST_R_3410_2012_256, tc26_gost_3410::paramSetA_256));
    EXPECT_NO_THROW(checkGost3410Params(ECR_3410_2001, crypto_pro_param::SECP256R1));
    EXPECT_NO_THROW(checkGost3410Params(GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN, tc26_gost_3410::paramSetC_512));
    EXPECT_THROW(checkGost3410Params(GOST_R_3410_2012_256, "1.2.643.2.2.35.0"), Gost3410ECParamsIncompatible);
    EXPECT_THROW(checkGost3410Params(GOST_R_3410_2012_256, crypto_pro_param::SECP256R1), Gost3410ECParamsIncompatible);
    EXPECT_THROW(checkGost3410Params(GOST_R_3410_2012_512, crypto_pro_param::A), Gost3410ECParamsIncompatible);
    EXPECT_THROW(checkGost3410Params(GOST_R_3411_1994, crypto_pro_param::A), Gost3410ECParamsIncompatible);
    EXPECT_NO_THROW(checkGost3410Params(RSA_ENCRYPTION, "anything"));
    EXPECT_EQ(GOST3410_2001_COMPATIBLE_TABLE.size(), 21u);
    EXPECT_EQ(GOST3410_2012_256_COMPATIBLE_TABLE.size(), 12u);
    EXPECT_EQ(GOST3410_2012_512_COMPATIBLE_TABLE.size(), 6u);
}

TEST(Gost3410Params, NamesParameterSets)
{
    EXPECT_EQ(gost3410ParamName(GOST_R_3410_2001, "1.2.643.2.2.36.0"), "id-GostR3410-2001-CryptoPro-XchA-ParamSet");
    EXPECT_EQ(gost3410ParamName(GOST_R_3411_2012_256, "1.2.643.2.2.35.1"), "id-GostR3410-2012-256-CryptoPro-A-ParamSet");
    EXPECT_EQ(gost3410ParamName(GOST_R_3410_2012_512, "1.2.643.2.2.35.1"), "1.2.643.2.2.35.1");
    EXPECT_EQ(gost3410ParamName(GOST_R_3410_2012_512, "1.2.643.7.1.2.1.2.2"), "id-tc26-gost-3410-12-512-paramSetB");
    EXPECT_EQ(gost3410ParamName(SHA256, "1.2.3"), "1.2.3");
}

TEST(Gost3410Params, KeySizes)
{
    EXPECT_EQ(getKeyParamBits("1.2.840.10045.3.1.7"), 256);
    EXPECT_EQ(getKeyParamBits("1.2.643.7.1.2.1.2.3"), 512);
    EXPECT_EQ(getKeyParamBits(ObjectIdentifier("1.2.643.2.2.36.1")), 256);
    try {
        getKeyParamBits("1.2.643.7.1.2.1.1.2");
        ADD_FAILURE();
    } catch (const Gost3410ECParamsUnsupported& e) {
        EXPECT_EQ(e.oid(), "1.2.643.7.1.2.1.1.2");
    }
    EXPECT_THROW(getKeyParamBits(""), Gost3410ECParamsEmpty);
}

TEST(Gost3410Params, TokenNumbers)
{
    const std::map<std::uint8_t, std::string> ab{{1, crypto_pro_param::A}, {2, crypto_pro_param::B}};
    EXPECT_EQ(getGost3410AlgParamsId(crypto_pro_param::XchA, ab), 1);
    EXPECT_EQ(getGost3410AlgParamsId(crypto_pro_param::B, ab), 2);
    try {
        getGost3410AlgParamsId(crypto_pro_param::XchB, ab);
        ADD_FAILURE();
    } catch (const Gost3410ECParamsUnsupported& e) {
        EXPECT_EQ(e.oid(), crypto_pro_param::C);
    }
    EXPECT_EQ(getGost3410AlgParamsId(crypto_pro_param::A, {{3, crypto_pro_param::A}, {1, crypto_pro_param::A}}), 1);
    EXPECT_THROW(getGost3410AlgParamsId("", ab), Gost3410ECParamsEmpty);
    EXPECT_THROW(getGost3410AlgParamsId(crypto_pro_param::A, {}), Gost3410ECParamsUnsupported);
}

}  // namespace
