/* Known-answer self-tests of the block ciphers. */
#include <string.h>

#include "modcrypto/aes.h"
#include "modcrypto/des3.h"
#include "modcrypto/gost28147.h"
#include "modcrypto/kuznyechik.h"
#include "modcrypto/selftest.h"
#include "selftest_util.h"

/* Library vectors with S-box set 1: a three-block text under one key, a block decrypted under
 * another. */
int32_t selftest_gost28147(void)
{
    uint8_t key[32], text[24], out[24], block[8];
    int32_t rc = 0;
    gost28147_ecb_ctx *ctx = gost28147_ecb_alloc();
    st_hex("031425364758697a8b9cadbecfe0f102132435465768798a9bacbdcedff00112", key, 32);
    memcpy(text, "Known answer, GOST ECB!.", 24);
    gost28147_ecb_init(ctx, SBOXS_DEFAULT_1, 0, key);
    rc |= gost28147_ecb_crypt(ctx, text, out, 24);
    rc |= st_differs_hex(out, "413d2428109b7d37290dea6cf9c6cba446ae72d29acf7d5f", 24);
    st_hex("a5a2abb0b9868f949d9ae3e8f1fec7ccd5d2db2029363f040d0a1318616e777c", key, 32);
    st_hex("f0dfcebdac9b8a79", block, 8);
    gost28147_ecb_init(ctx, SBOXS_DEFAULT_1, 1, key);
    rc |= gost28147_ecb_crypt(ctx, block, out, 8);
    rc |= st_differs_hex(out, "2d6d08cf9084ec1c", 8);
    gost28147_ecb_free(ctx);
    return rc;
}

/* GOST R 34.12-2015, appendix A.1. */
int32_t selftest_gost3412(void)
{
    uint8_t key[32], plain[16], out[16];
    int32_t rc = 0;
    st_hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef", key, 32);
    st_hex("1122334455667700ffeeddccbbaa9988", plain, 16);
    gost3412_128_ctx *ctx = gost3412_128_ecb_alloc();
    gost3412_128_ecb_init(ctx, 0, key);
    rc |= gost3412_128_ecb_crypt(ctx, plain, out, 16);
    rc |= st_differs_hex(out, "7f679d90bebc24305a468d42b9d4edcd", 16);
    gost3412_128_ecb_init(ctx, 1, key);
    rc |= gost3412_128_ecb_crypt(ctx, out, out, 16);
    rc |= st_differs(out, plain, 16);
    gost3412_128_ecb_free(ctx);
    return rc;
}

/* NIST SP 800-38A, F.1.5 and F.1.6. */
int32_t selftest_aes(void)
{
    static const char *plain_hex = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    static const char *cipher_hex = "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                                    "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7";
    uint8_t key[32], plain[64], out[64];
    int32_t rc = 0;
    st_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", key, 32);
    st_hex(plain_hex, plain, 64);
    aes_ctx *enc = ecb_aes_alloc(), *dec = ecb_aes_alloc();
    ecb_aes_init(enc, key, 32, 0);
    ecb_aes_init(dec, key, 32, 1);
    rc |= ecb_aes_crypt(enc, plain, out, 64);
    rc |= st_differs_hex(out, cipher_hex, 64);
    rc |= ecb_aes_crypt(dec, out, out, 64);
    rc |= st_differs(out, plain, 64);
    ecb_aes_free(enc);
    ecb_aes_free(dec);
    return rc;
}

/* The classic three-key CBC vector of the DES test suites. */
int32_t selftest_tdes(void)
{
    uint8_t key[24], iv[8], out[24], back[24];
    const uint8_t *plain = (const uint8_t *)"7654321 Now is the time ";
    int32_t rc = 0;
    st_hex("0123456789abcdeff1e0d3c2b5a49786fedcba9876543210", key, 24);
    st_hex("fedcba9876543210", iv, 8);
    tdes_ctx *enc = tdes_cbc_alloc(), *dec = tdes_cbc_alloc();
    tdes_cbc_init(enc, iv, key, 0);
    tdes_cbc_init(dec, iv, key, 1);
    rc |= tdes_cbc_crypt(enc, plain, out, 24);
    rc |= st_differs_hex(out, "3fe301c962ac01d02213763c1cbd4cdc799657c064ecf5d4", 24);
    rc |= tdes_cbc_crypt(dec, out, back, 24);
    rc |= st_differs(back, plain, 24);
    tdes_cbc_free(enc);
    tdes_cbc_free(dec);
    return rc;
}
