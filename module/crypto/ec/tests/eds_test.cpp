// The signature-verification object: parameter numbers, length checks and one known signature per
// family (RFC 5832, RFC 7091, RFC 6979 and an openssl RSA signature).
#include <gtest/gtest.h>

#include "../../bigint/tests/gmp_words.h"
#include "modcrypto/gost3410.h"
#include "modcrypto/verify.h"
#include "sets94.h"
#include "test_util.h"

namespace {

class Eds : public ::testing::Test {
protected:
    cr_handle_t *h = eds_alloc();
    ~Eds() override { eds_free(h); }
};

const Bytes kX2001 = hexBytes("7F2B49E270DB6D90D8595BEC458B50C58585BA1D4E9B788F6689DBD8E56FD80B");
const Bytes kY2001 = hexBytes("26F1B489D6701DD185C8413A977B3CBBAF64D1C593D26627DFFB101A87FF77DA");
const Bytes kE2001 = hexBytes("2DFBC1B372D89A1188C09C52E0EEC61FCE52032AB1022E8E67ECE6672B043EE5");
const Bytes kSig2001 = concat(hexBytes("41AA28D2F1AB148280CD9ED56FEDA41974053554A42767B83AD043FD39DC0493"),
                              hexBytes("01456C64BA4642A1653C235A98A60249BCD6D3F746B631DF928014F6C5BF9C40"));

TEST_F(Eds, Gost2001ExampleWithParameter18)
{
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(eds_init(h, CR_ALG_GOST3410_256, CR_PARAM_CURVE_2001_TEST), 0);
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 64), 0);
    Bytes bad = kE2001;
    bad[0] ^= 1;
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, bad.data(), 32, kSig2001.data(), 64), CR_ERR_SIGNATURE);
    Bytes longX(64, 0);
    EXPECT_EQ(eds_verify(h, longX.data(), kY2001.data(), 64, 32, kE2001.data(), 32, kSig2001.data(), 64), CR_ERR_PARAM);
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 63), CR_ERR_PARAM);
    Bytes offCurve = kY2001;
    offCurve[31] ^= 1;
    EXPECT_EQ(eds_verify(h, kX2001.data(), offCurve.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 64),
              CR_ERR_GOST_PUB_CURVE);
    // a failed verification leaves the object ready for the next call
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 64), 0);
}

TEST_F(Eds, Gost2012ExampleWithParameter24)
{
    Bytes X = hexBytes("115DC5BC96760C7B48598D8AB9E740D4C4A85A65BE33C1815B5C320C854621DD5A515856D13314AF69BC5B924C8B4DDFF75C45415C1D9DD9DD33612CD530EFE1");
    Bytes Y = hexBytes("37C7C90CD40B0F5621DC3AC1B751CFA0E2634FA0503B3D52639F5D7FB72AFD61EA199441D943FFE7F0C70A2759A3CDB84C114E1F9339FDF27F35ECA93677BEEC");
    Bytes e = hexBytes("3754F3CFACC9E0615C4F4A7C4D8DAB531B09B6F9C170C533A71D147035B0C5917184EE536593F4414339976C647C5D5A407ADEDB1D560C4FC6777D2972075B8C");
    Bytes sig = concat(
        hexBytes("2F86FA60A081091A23DD795E1E3C689EE512A3C82EE0DCC2643C78EEA8FCACD35492558486B20F1C9EC197C90699850260C93BCBCD9C5C3317E19344E173AE36"),
        hexBytes("1081B394696FFE8E6585E7A9362D26B6325F56778AADBC081C0BFBE933D52FF5823CE288E8C4F362526080DF7F70CE406A6EEB1F56919CB92A9853BDE73E5B4A"));
    ASSERT_EQ(eds_init(h, CR_ALG_GOST3410_512, CR_PARAM_CURVE_2012_512_TEST), 0);
    EXPECT_EQ(eds_verify(h, X.data(), Y.data(), 64, 64, e.data(), 64, sig.data(), 128), 0);
    sig[0] ^= 1;
    EXPECT_EQ(eds_verify(h, X.data(), Y.data(), 64, 64, e.data(), 64, sig.data(), 128), CR_ERR_SIGNATURE);
}

TEST_F(Eds, ParameterNumbersAndFailedInit)
{
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 64),
              CR_ERR_ALGORITHM) << "never initialised";
    EXPECT_EQ(eds_init(h, CR_ALG_GOST3410_512, CR_PARAM_CURVE_TC26_256_A), CR_ERR_PARAM);
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 64),
              CR_ERR_ALGORITHM) << "after a failed init";
    EXPECT_EQ(eds_init(h, CR_ALG_SHA256, 0), CR_ERR_ALGORITHM);
    EXPECT_EQ(eds_init(h, CR_ALG_GOST3410_256, CR_PARAM_CURVE_2012_512_TEST), CR_ERR_PARAM);
    EXPECT_EQ(eds_init(h, CR_ALG_ECDSA, CR_PARAM_ECDSA_P521 + 1), CR_ERR_PARAM);
    EXPECT_EQ(eds_init(h, CR_ALG_RSA2048, CR_PARAM_RSA_E3 - 1), CR_ERR_PARAM);
    EXPECT_EQ(eds_init(h, CR_ALG_GOST3410_94, CR_PARAM_GOST94_LAST + 1), CR_ERR_PARAM);
    EXPECT_EQ(eds_init(nullptr, CR_ALG_GOST3410_256, CR_PARAM_CURVE_2001_TEST), CR_ERR_BAD_OBJECT);
    // re-init changes algorithm and parameters
    ASSERT_EQ(eds_init(h, CR_ALG_GOST3410_94, CR_PARAM_GOST94_FIRST), 0);
    ASSERT_EQ(eds_init(h, CR_ALG_GOST3410_256, CR_PARAM_CURVE_2001_TEST), 0);
    EXPECT_EQ(eds_verify(h, kX2001.data(), kY2001.data(), 32, 32, kE2001.data(), 32, kSig2001.data(), 64), 0);
}

// A GOST R 34.10-94 signature made with GMP on the last built-in group (parameter 17).
TEST_F(Eds, Gost94WithParameter17)
{
    const Group94 &g = kGroups94[8];
    Mpz a(g.a), p(g.p), q(g.q), x("1F2E3D4C5B6A79881F2E3D4C5B6A7988"), k("0123456789ABCDEF0123456789ABCDEF01"),
        e("5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"), y, r, s, t;
    mpz_powm(y.get(), a.get(), x.get(), p.get());
    mpz_powm(r.get(), a.get(), k.get(), p.get());
    mpz_mod(r.get(), r.get(), q.get());
    mpz_mul(s.get(), x.get(), r.get());
    mpz_mul(t.get(), k.get(), e.get());
    mpz_add(s.get(), s.get(), t.get());
    mpz_mod(s.get(), s.get(), q.get());
    Bytes yb = hexBytes(y.hex(), 128), eb = hexBytes(e.hex(), 32), sig = concat(hexBytes(r.hex(), 32), hexBytes(s.hex(), 32));
    ASSERT_EQ(eds_init(h, CR_ALG_GOST3410_94, CR_PARAM_GOST94_LAST), 0);
    EXPECT_EQ(eds_verify(h, yb.data(), nullptr, 128, 0, eb.data(), 32, sig.data(), 64), 0);
    EXPECT_EQ(eds_verify(h, yb.data(), nullptr, 64, 0, eb.data(), 32, sig.data(), 64), CR_ERR_PARAM);
    eb[31] ^= 1;
    EXPECT_EQ(eds_verify(h, yb.data(), nullptr, 128, 0, eb.data(), 32, sig.data(), 64), CR_ERR_SIGNATURE);
    Bytes one(128, 0);
    one[127] = 1;
    EXPECT_EQ(eds_verify(h, one.data(), nullptr, 128, 0, eb.data(), 32, sig.data(), 64), CR_ERR_GOST94_PUBKEY);
}

TEST_F(Eds, EcdsaP384InWideFields)
{
    Bytes X = hexBytes("EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13", 72);
    Bytes Y = hexBytes("8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720", 72);
    Bytes hash = hexBytes("AF2BDBE1AA9B6EC1E2ADE1D694F41FC71A831D0268E9891562113D8A62ADD1BF");
    Bytes sig = concat(hexBytes("21B13D1E013C7FA1392D03C5F99AF8B30C570C6F98D4EA8E354B63A21D3DAA33BDE1E888E63355D92FA2B3C36D8FB2CD"),
                       hexBytes("F3AA443FB107745BF4BD77CB3891674632068A10CA67E3D45DB2266FA7D1FEEBEFDC63ECCD1AC42EC0CB8668A4FA0AB0"));
    ASSERT_EQ(eds_init(h, CR_ALG_ECDSA, CR_PARAM_ECDSA_P384), 0);
    EXPECT_EQ(eds_verify(h, X.data(), Y.data(), 72, 72, hash.data(), 32, sig.data(), 96), 0);
    EXPECT_EQ(eds_verify(h, X.data(), Y.data(), 48, 48, hash.data(), 32, sig.data(), 96), CR_ERR_PARAM);
    sig[95] ^= 1;
    EXPECT_EQ(eds_verify(h, X.data(), Y.data(), 72, 72, hash.data(), 32, sig.data(), 96), CR_ERR_SIGNATURE);
}

TEST_F(Eds, RsaSignatureOfOpenssl)
{
    ScratchDir dir;
    const auto key = dir.path() / "key.pem", hashFile = dir.path() / "h.bin", sigFile = dir.path() / "s.bin";
    runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key.string() + " 2>&1");
    std::string mod = runCommand("openssl rsa -in " + key.string() + " -noout -modulus 2>&1");
    Bytes n = hexBytes(mod.substr(mod.find('=') + 1, 512), 256);
    Bytes hash(48, 0x5C);
    writeFile(hashFile, hash);
    runCommand("openssl pkeyutl -sign -inkey " + key.string() + " -pkeyopt digest:sha384 -in " + hashFile.string() +
               " -out " + sigFile.string() + " 2>&1");
    Bytes sig = readFile(sigFile);
    ASSERT_EQ(eds_init(h, CR_ALG_RSA2048, CR_PARAM_RSA_E65537), 0);
    EXPECT_EQ(eds_verify(h, n.data(), nullptr, 256, 0, hash.data(), 48, sig.data(), 256), 0);
    EXPECT_EQ(eds_verify(h, n.data(), nullptr, 256, 0, hash.data(), 48, sig.data(), 255), CR_ERR_PARAM);
    EXPECT_EQ(eds_verify(h, n.data(), nullptr, 128, 0, hash.data(), 48, sig.data(), 256), CR_ERR_PARAM)
        << "a modulus buffer shorter than the key size is refused, not read past its end";
    hash[1] ^= 1;
    EXPECT_EQ(eds_verify(h, n.data(), nullptr, 256, 0, hash.data(), 48, sig.data(), 256), CR_ERR_SIGNATURE);
    // the wrong exponent
    ASSERT_EQ(eds_init(h, CR_ALG_RSA2048, CR_PARAM_RSA_E3), 0);
    hash[1] ^= 1;
    EXPECT_NE(eds_verify(h, n.data(), nullptr, 256, 0, hash.data(), 48, sig.data(), 256), 0);
}

} // namespace
