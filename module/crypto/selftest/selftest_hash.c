/* Known-answer self-tests of the hash functions. */
#include <string.h>

#include "modcrypto/gost28147.h"
#include "modcrypto/gost3411.h"
#include "modcrypto/selftest.h"
#include "modcrypto/sha.h"
#include "modcrypto/streebog.h"
#include "selftest_util.h"

/* The 56-byte example message of FIPS 180. */
static const char st_fips_message[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
#define ST_FIPS_LEN 56

/* Library vector: S-box set 1, a non-zero start vector, a 64-byte message. */
int32_t selftest_gost3411_94(void)
{
    uint8_t start[32], message[64], out[32];
    int32_t rc = 0;
    st_hex("010e1b2835424f5c697683909daab7c4d1deebf805121f2c394653606d7a8794", start, 32);
    for (int i = 0; i < 64; i++)
        message[i] = (uint8_t)(255 - 3 * i);
    gost3411_ctx *ctx = gost3411_alloc();
    gost3411_init(ctx, SBOXS_DEFAULT_1, start);
    rc |= gost3411_update(ctx, message, 64);
    rc |= gost3411_dofinal(ctx, out);
    rc |= st_differs_hex(out, "c65c68fe1588a67847e9a6a675391f0222ce08c21fcc438162b10a34f780fc0d", 32);
    gost3411_free(ctx);
    return rc;
}

/* GOST R 34.11-2012, the second example message (72 bytes). */
int32_t selftest_gost3411_12(void)
{
    static const char *m2 = "d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0"
                            "ece820ede020f5f0e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb";
    uint8_t message[72], out[64];
    int32_t rc = 0;
    st_hex(m2, message, 72);
    gost3411_2012_ctx *ctx = gost3411_2012_alloc();
    gost3411_2012_init(ctx, 0);
    rc |= gost3411_2012_update(ctx, message, 72);
    rc |= gost3411_2012_dofinal(ctx, out);
    rc |= st_differs_hex(out, "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50", 32);
    gost3411_2012_init(ctx, 1);
    rc |= gost3411_2012_update(ctx, message, 72);
    rc |= gost3411_2012_dofinal(ctx, out);
    rc |= st_differs_hex(out,
                         "1e88e62226bfca6f9994f1f2d51569e0daf8475a3b0fe61a5300eee46d961376"
                         "035fe83549ada2b8620fcd7c496ce5b33f0cb9dddc2b6460143b03dabac9fb28",
                         64);
    gost3411_2012_free(ctx);
    return rc;
}

int32_t selftest_sha1(void)
{
    uint8_t out[20];
    int32_t rc = 0;
    sha_1_ctx *ctx = sha_1_alloc();
    sha_1_init(ctx);
    rc |= sha_1_update(ctx, (const uint8_t *)st_fips_message, ST_FIPS_LEN);
    rc |= sha_1_dofinal(ctx, out);
    rc |= st_differs_hex(out, "84983e441c3bd26ebaae4aa1f95129e5e54670f1", 20);
    sha_1_free(ctx);
    return rc;
}

/* One SHA-2 size over a message against its expected value. */
#define ST_SHA2(PFX, OUT_LEN, DATA, LEN, EXPECTED)                                                    \
    do {                                                                                              \
        uint8_t out_[OUT_LEN];                                                                        \
        PFX##_ctx *c_ = PFX##_alloc();                                                                \
        PFX##_init(c_);                                                                               \
        rc |= PFX##_update(c_, (const uint8_t *)(DATA), (LEN));                                       \
        rc |= PFX##_dofinal(c_, out_);                                                                \
        rc |= st_differs_hex(out_, EXPECTED, OUT_LEN);                                                \
        PFX##_free(c_);                                                                               \
    } while (0)

int32_t selftest_sha2(void)
{
    int32_t rc = 0;
    ST_SHA2(sha_224, 28, st_fips_message, ST_FIPS_LEN, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525");
    ST_SHA2(sha_256, 32, st_fips_message, ST_FIPS_LEN,
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    ST_SHA2(sha_384, 48, "abc", 3,
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
    ST_SHA2(sha_512, 64, "abc", 3,
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    return rc;
}

int32_t selftest_sha3(void)
{
    uint8_t out[64];
    int32_t rc = 0;
    sha_3_ctx *ctx = sha_3_alloc();
    sha_3_init(ctx, 512);
    rc |= sha_3_update(ctx, (const uint8_t *)st_fips_message, ST_FIPS_LEN);
    rc |= sha_3_dofinal(ctx, out);
    rc |= st_differs_hex(out,
                         "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636d"
                         "ee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e",
                         64);
    sha_3_free(ctx);
    return rc;
}
