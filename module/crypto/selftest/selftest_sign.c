/* Known-answer self-tests of the signature verifications. */
#include <string.h>

#include "modcrypto/ecdsa.h"
#include "modcrypto/gost3410.h"
#include "modcrypto/selftest.h"
#include "selftest_util.h"

/* P-384 key of RFC 6979 A.2.6 and its signature of SHA-1("sample"): the public key is derived
 * from the private key, then the signature verified. */
int32_t selftest_ecdsa(void)
{
    static const char *d_hex = "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5";
    static const char *sig_hex = "ec748d839243d6fbef4fc5c4859a7dffd7f3abddf72014540c16d73309834fa37b9ba002899f6fda3a4a9386790d4eb2"
                                 "a3bcfa947beef4732bf247ac17f71676cb31a847b9ff0cbc9c9ed4c1a5b3facf26f49ca031d4857570ccb5ca4424a443";
    uint8_t d[ECDSA_FIELD_BYTES] = {0}, X[ECDSA_FIELD_BYTES], Y[ECDSA_FIELD_BYTES], hash[20], sig[96];
    int32_t rc = 0;
    st_hex(d_hex, d + ECDSA_FIELD_BYTES - 48, 48);
    st_hex("8151325dcdbae9e0ff95f9f9658432dbedfdb209", hash, 20);
    st_hex(sig_hex, sig, 96);
    rc |= ec_dsa_get_public_by_private(&ECDSA_DEFAULT_PARAMS_5, d, X, Y);
    ecdsa_ctx *ctx = ec_dsa_alloc();
    ec_dsa_init_verify(ctx, &ECDSA_DEFAULT_PARAMS_5, X, Y);
    rc |= ec_dsa_verify(ctx, hash, 20, sig, 96);
    ec_dsa_free(ctx);
    memset(d, 0, sizeof d);
    return rc;
}

/* GOST R 34.10-2001, appendix A (also RFC 5832, section 7). */
int32_t selftest_gost3410_01(void)
{
    uint8_t X[32], Y[32], e[32], sig[64];
    st_hex("7f2b49e270db6d90d8595bec458b50c58585ba1d4e9b788f6689dbd8e56fd80b", X, 32);
    st_hex("26f1b489d6701dd185c8413a977b3cbbaf64d1c593d26627dffb101a87ff77da", Y, 32);
    st_hex("2dfbc1b372d89a1188c09c52e0eec61fce52032ab1022e8e67ece6672b043ee5", e, 32);
    st_hex("41aa28d2f1ab148280cd9ed56feda41974053554a42767b83ad043fd39dc0493"
           "01456c64ba4642a1653c235a98a60249bcd6d3f746b631df928014f6c5bf9c40",
           sig, 64);
    gost3410ec_ctx *ctx = gost3410ec_alloc();
    gost3410ec_init_verify(ctx, &GOST3410EC_DEFAULT_PARAMS_1, X, Y);
    int32_t rc = gost3410ec_verify(ctx, e, sig);
    gost3410ec_free(ctx);
    return rc;
}

/* GOST R 34.10-2012, appendix A.2 (also RFC 7091, section 7.2): 512-bit test curve. */
int32_t selftest_gost3410_12(void)
{
    uint8_t X[64], Y[64], e[64], sig[128];
    st_hex("115dc5bc96760c7b48598d8ab9e740d4c4a85a65be33c1815b5c320c854621dd5a515856d13314af69bc5b924c8b4ddff75c45415c1d9dd9dd33612cd530efe1",
           X, 64);
    st_hex("37c7c90cd40b0f5621dc3ac1b751cfa0e2634fa0503b3d52639f5d7fb72afd61ea199441d943ffe7f0c70a2759a3cdb84c114e1f9339fdf27f35eca93677beec",
           Y, 64);
    st_hex("3754f3cfacc9e0615c4f4a7c4d8dab531b09b6f9c170c533a71d147035b0c5917184ee536593f4414339976c647c5d5a407adedb1d560c4fc6777d2972075b8c",
           e, 64);
    st_hex("2f86fa60a081091a23dd795e1e3c689ee512a3c82ee0dcc2643c78eea8fcacd35492558486b20f1c9ec197c90699850260c93bcbcd9c5c3317e19344e173ae36"
           "1081b394696ffe8e6585e7a9362d26b6325f56778aadbc081c0bfbe933d52ff5823ce288e8c4f362526080df7f70ce406a6eeb1f56919cb92a9853bde73e5b4a",
           sig, 128);
    gost3410ec_2012_ctx *ctx = gost3410ec_2012_alloc();
    gost3410ec_2012_init_verify(ctx, &GOST3410EC_2012_DEFAULT_PARAMS_1, X, Y);
    int32_t rc = gost3410ec_2012_verify(ctx, e, sig);
    gost3410ec_2012_free(ctx);
    return rc;
}
