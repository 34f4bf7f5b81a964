#include "pki/algorithms/Gost3410Params.h"
#include "provider/errors/ProviderErrors.h"
#include "provider/registry/CryptoAlgorithms.h"

#include <gtest/gtest.h>

namespace
{

TEST(CryptoAlgorithms, DigestLists)
{
    struct Case {
        const char* type;
        bool gost94;
        bool gost256;
        bool gost512;
    };
    const Case cases[] = {
        {"cryptopro", true, true, true}, {"microsoft", true, true, true}, {"omt", true, true, true},
        {"ccom341", true, true, true},   {"rutoken", true, false, false}, {"std", true, false, false},
        {"ccom", true, false, false},    {"zuvovi", false, true, true},   {"rutoken_2100", false, true, true},
        {"jacarta_2", false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::isDigestAlgorithmSupported(c.type, GOST_R_3411_1994), c.gost94) << c.type;
        EXPECT_EQ(crypto::isDigestAlgorithmSupported(c.type, GOST_R_3411_2012_256), c.gost256) << c.type;
        EXPECT_EQ(crypto::isDigestAlgorithmSupported(c.type, GOST_R_3411_2012_512), c.gost512) << c.type;
        EXPECT_FALSE(crypto::isDigestAlgorithmSupported(c.type, SHA256)) << c.type;
    }
}

TEST(CryptoAlgorithms, SignaturePairs)
{
    struct Case {
        const char* type;
        AlgorithmId algorithm;
        std::string paramSet;
        bool supported;
    };
    const Case cases[] = {
        {"signalcom", GOST_R_3410_2001, "1.2.643.2.2.35.1", true},
        {"signalcom", GOST_R_3410_2001, "1.2.643.2.2.35.2", false},
        {"signalcom", GOST_R_3410_2012_512, tc26_gost_3410::paramSetA_512, true},
        {"signalcom", GOST_R_3410_2012_512, tc26_gost_3410::paramSetB_512, false},
        {"rutoken_2", SHA256_WITH_RSA_ENCRYPTION, "", true},
        {"rutoken_2", SHA256_WITH_RSA_ENCRYPTION, "1.2.643.2.2.35.1", false},
        {"rutoken_2", GOST_R_3410_2012_256, tc26_gost_3410::paramSetA_256, true},
        {"rutoken_2", GOST_R_3410_2001, crypto_pro_param::A, false},
        {"rutoken", SHA256_WITH_RSA_ENCRYPTION, "", false},
        {"rutoken", ECR_3410_2001, crypto_pro_param::SECP256R1, true},
        {"microsoft", SHA224_WITH_RSA_ENCRYPTION, "", false},
        {"microsoft", SHA512_WITH_RSA_ENCRYPTION, "", true},
        {"microsoft", GOST_R_3410_2001, crypto_pro_param::A, false},
        {"ccom341", GOST_R_3410_2001, crypto_pro_param::A, false},
        {"ccom341", GOST_R_3410_2012_512_GOST_R_3411_2012_512_SIGN, tc26_gost_3410::paramSetC_512, true},
        {"jacarta_2", GOST_R_3410_2012_256, crypto_pro_param::A, true},
        {"jacarta_2", GOST_R_3410_2012_256, crypto_pro_param::B, false},
        {"omt", GOST_R_3410_2001_GOST_R_3411_1994, crypto_pro_param::XchB, true},
        {"cryptopro", GOST_R_3410_2012_512, crypto_pro_param::A, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crypto::isSignAlgorithmSupported(c.type, {c.algorithm, c.paramSet}), c.supported)
            << c.type << " " << c.algorithm.name() << " " << c.paramSet;
}

// A type without algorithm lists is refused; having no display name row either, the refusal comes out as
// the unknown-type error.
TEST(CryptoAlgorithms, TypesWithoutLists)
{
    EXPECT_THROW(crypto::isSignAlgorithmSupported("vizorel_2", {GOST_R_3410_2001, crypto_pro_param::A}),
                 UnknownCryptoType);
    EXPECT_THROW(crypto::isDigestAlgorithmSupported("itoken", GOST_R_3411_1994), UnknownCryptoType);
    EXPECT_THROW(crypto::isDigestAlgorithmSupported("", GOST_R_3411_1994), UnknownCryptoType);
}

} // namespace
