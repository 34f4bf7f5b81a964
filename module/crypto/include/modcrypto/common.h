/* Common vocabulary of the module crypto library: the arithmetic word, the export macro,
 * result codes, algorithm ids, key types, parameter numbers and cipher modes. */
#ifndef MODCRYPTO_COMMON_H
#define MODCRYPTO_COMMON_H

#include <stddef.h>
#include <stdint.h>

/* The arithmetic word of the integer, field and hash-step code. The module build uses 64-bit
 * words, the core library's build of the same sources 32-bit words. */
#ifndef MODCRYPTO_WORD_BITS
#define MODCRYPTO_WORD_BITS 64
#endif
#if MODCRYPTO_WORD_BITS == 64
typedef uint64_t uword_t;
#elif MODCRYPTO_WORD_BITS == 32
typedef uint32_t uword_t;
#else
#error "MODCRYPTO_WORD_BITS must be 32 or 64"
#endif
#define UWORD_BITS MODCRYPTO_WORD_BITS
#define UWORD_BYTES (MODCRYPTO_WORD_BITS / 8)

/* Every function of the module build is an exported symbol of the PKCS#11 module; the core
 * library's build keeps the same functions hidden inside its own shared object. */
#if defined(MODCRYPTO_HIDDEN) && MODCRYPTO_HIDDEN
#define MODCRYPTO_API __attribute__((visibility("hidden")))
#else
#define MODCRYPTO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define MODCRYPTO_BEGIN_DECLS extern "C" {
#define MODCRYPTO_END_DECLS }
#else
#define MODCRYPTO_BEGIN_DECLS
#define MODCRYPTO_END_DECLS
#endif

/* Result codes: 0 for success, otherwise a negative 32-bit value with the top bit set. */
#define CR_OK 0
#define CR_CODE(v) ((int32_t)(int64_t)(v))
#define CR_ERR_MEMORY             CR_CODE(0x80000001) /* allocation failed */
#define CR_ERR_BAD_OBJECT         CR_CODE(0x80000002) /* unknown id, null handle, wrong tag, not initialised */
#define CR_ERR_ALGORITHM          CR_CODE(0x80000004) /* unknown or unsupported algorithm id */
#define CR_ERR_MODE               CR_CODE(0x80000005) /* mode or operation not available */
#define CR_ERR_PARAM              CR_CODE(0x80000006) /* bad parameter, IV or length */
#define CR_ERR_BUFFER_SMALL       CR_CODE(0x80000007) /* output buffer too small; needed length written back */
#define CR_ERR_SIGNATURE          CR_CODE(0x80000008) /* signature does not verify */
#define CR_ERR_KEY_TYPE           CR_CODE(0x80000009) /* wrong key type for the operation */
#define CR_ERR_KEY_ID             CR_CODE(0x8000000A) /* unknown key id in the key list */
#define CR_ERR_BLOB_MAC           CR_CODE(0x8000000B) /* exported key blob fails its integrity check */
#define CR_ERR_KEY_IN_USE         CR_CODE(0x8000000C) /* key still referenced by an object */
#define CR_ERR_UNWRAP_MAC         CR_CODE(0x80000012) /* wrapped key fails its MAC check */
#define CR_ERR_OVERLAP            CR_CODE(0x80000101) /* input and output overlap partly */
#define CR_ERR_KEY_LIMIT          CR_CODE(0x80000102) /* key usage limit reached */
#define CR_ERR_GOST94_PUBKEY      CR_CODE(0x80000201) /* GOST R 34.10-94 public key out of range */
#define CR_ERR_GOST_PUB_X         CR_CODE(0x80000301) /* GOST R 34.10 public key: X not below p */
#define CR_ERR_GOST_PUB_Y         CR_CODE(0x80000302) /* GOST R 34.10 public key: Y zero or not below p */
#define CR_ERR_GOST_PUB_CURVE     CR_CODE(0x80000303) /* GOST R 34.10 public key: point not on the curve */
#define CR_ERR_GOST_PUB_DECOMPRESS CR_CODE(0x80000305) /* compressed public key cannot be decompressed */
#define CR_ERR_ECDSA_PUB_X        CR_CODE(0x80000501) /* ECDSA public key: X not below p */
#define CR_ERR_ECDSA_PUB_Y        CR_CODE(0x80000502) /* ECDSA public key: Y zero or not below p */
#define CR_ERR_ECDSA_PUB_CURVE    CR_CODE(0x80000503) /* ECDSA public key: point not on the curve */
#define CR_ERR_RSA_INPUT          CR_CODE(0x80000701) /* RSA input invalid */
#define CR_ERR_RSA_PADDING        CR_CODE(0x80000702) /* RSA padding invalid or not allowed */
#define CR_ERR_KA_PEER            CR_CODE(0x80000801) /* key agreement: bad peer public key */
#define CR_ERR_PUBKEY_MISMATCH    CR_CODE(0x80000A02) /* public key does not match its precomputed data */
#define CR_ERR_PRIVKEY_RANGE      CR_CODE(0x80000A03) /* private key zero or not below the group order */
#define CR_ERR_BLOCK_LENGTH       CR_CODE(0x80000A04) /* data length not a multiple of the block size */
#define CR_ERR_RNG_TEST           CR_CODE(0x80000A09) /* generator: ten blocks in a row failed the block test */
#define CR_ERR_HOST_MEMORY        CR_CODE(0x90000002) /* generator set-up could not allocate its hash object */

/* Algorithm ids: one numbering for every object kind. */
enum cr_algorithm {
    CR_ALG_GOST28147 = 1,
    CR_ALG_GOST3412_64 = 2,
    CR_ALG_GOST3412_128 = 3,
    CR_ALG_GOST3411_94 = 4,
    CR_ALG_GOST3411_2012 = 5,
    CR_ALG_GOST3410_94 = 6,
    CR_ALG_GOST3410_256 = 7,
    CR_ALG_GOST3410_512 = 8,
    CR_ALG_AES128 = 9,
    CR_ALG_AES192 = 10,
    CR_ALG_AES256 = 11,
    CR_ALG_DES3 = 12,
    CR_ALG_MD2 = 13,
    CR_ALG_MD5 = 14,
    CR_ALG_SHA1 = 15,
    CR_ALG_SHA224 = 16,
    CR_ALG_SHA256 = 17,
    CR_ALG_SHA384 = 18,
    CR_ALG_SHA512 = 19,
    CR_ALG_SHA3 = 20,
    CR_ALG_ECDSA = 22,
    CR_ALG_RSA1024 = 23,
    CR_ALG_RSA1280 = 24,
    CR_ALG_RSA1536 = 25,
    CR_ALG_RSA1792 = 26,
    CR_ALG_RSA2048 = 27
};

/* Key types: one byte in each key-list node. */
enum cr_key_type {
    CR_KEY_GOST28147 = 1,
    CR_KEY_GOST3410_256 = 2,
    CR_KEY_GOST2001_AGREED = 3,
    CR_KEY_GOST3410_512 = 4,
    CR_KEY_GOST2012_AGREED = 5,
    CR_KEY_AES128 = 6,
    CR_KEY_AES192 = 7,
    CR_KEY_AES256 = 8,
    CR_KEY_RSA_PRIVATE = 9,
    CR_KEY_EC_PRIVATE = 10,
    CR_KEY_GOST3412_64 = 11,
    CR_KEY_GOST3412_128 = 12,
    CR_KEY_DES3 = 13,
    CR_KEY_GENERIC = 255
};

/* Parameter numbers: one numbering for S-box sets, curves, hash sizes and RSA exponents. */
enum cr_param {
    CR_PARAM_SBOX_R3411_TEST = 1,
    CR_PARAM_SBOX_28147_TEST = 2,
    CR_PARAM_SBOX_CRYPTOPRO_A = 3,
    CR_PARAM_SBOX_CRYPTOPRO_B = 4,
    CR_PARAM_SBOX_CRYPTOPRO_C = 5,
    CR_PARAM_SBOX_CRYPTOPRO_D = 6,
    CR_PARAM_SBOX_R3411_CRYPTOPRO = 7,
    CR_PARAM_SBOX_TC26_Z = 8,
    CR_PARAM_GOST94_FIRST = 9,   /* 9..17: the nine GOST R 34.10-94 parameter sets */
    CR_PARAM_GOST94_LAST = 17,
    CR_PARAM_CURVE_2001_TEST = 18,
    CR_PARAM_CURVE_CRYPTOPRO_A = 19,
    CR_PARAM_CURVE_CRYPTOPRO_B = 20,
    CR_PARAM_CURVE_CRYPTOPRO_C = 21,
    CR_PARAM_CURVE_SECP256R1_GOST = 22,
    CR_PARAM_CURVE_TC26_256_A = 23,
    CR_PARAM_CURVE_2012_512_TEST = 24,
    CR_PARAM_CURVE_TC26_512_A = 25,
    CR_PARAM_CURVE_TC26_512_B = 26,
    CR_PARAM_CURVE_512REC_2001_TEST = 27,
    CR_PARAM_CURVE_512REC_CRYPTOPRO_A = 28,
    CR_PARAM_CURVE_512REC_CRYPTOPRO_B = 29,
    CR_PARAM_CURVE_512REC_CRYPTOPRO_C = 30,
    CR_PARAM_CURVE_TC26_512_C = 31,
    CR_PARAM_ECDSA_PRIME192V3 = 32,
    CR_PARAM_ECDSA_P192 = 33,
    CR_PARAM_ECDSA_P224 = 34,
    CR_PARAM_ECDSA_P256 = 35,
    CR_PARAM_ECDSA_P384 = 36,
    CR_PARAM_ECDSA_P521 = 37,
    CR_PARAM_STREEBOG_256 = 38,
    CR_PARAM_STREEBOG_512 = 39,
    CR_PARAM_SHA3_224 = 40,
    CR_PARAM_SHA3_256 = 41,
    CR_PARAM_SHA3_384 = 42,
    CR_PARAM_SHA3_512 = 43,
    CR_PARAM_RSA_E3 = 44,
    CR_PARAM_RSA_E10001 = 45,
    CR_PARAM_RSA_E65537 = 46
};

/* Cipher modes. */
enum cr_mode {
    CR_MODE_ECB = 1,
    CR_MODE_CTR = 2,
    CR_MODE_CFB = 3,
    CR_MODE_CBC = 4,
    CR_MODE_OFB = 5,
    CR_MODE_RSA_PKCS1 = 6,
    CR_MODE_RSA_OAEP = 7
};

MODCRYPTO_BEGIN_DECLS

/* Fills a buffer with one byte value in a way the compiler never removes: every wipe of keys,
 * schedules, contexts and secret intermediates goes through it. */
MODCRYPTO_API void secure_set(void *buffer, int byte, size_t length);

/* 1 when the two buffers hold the same bytes, else 0, in a time that depends only on the length:
 * every check of a tag computed under a secret key (MACs, HMACs, key-wrap tags) uses it, so that a
 * caller cannot learn from the time how many leading bytes of a forged tag were right. Internal to
 * the module's shared object, never exported. */
__attribute__((visibility("hidden"))) int secure_equal(const void *a, const void *b, size_t length);

MODCRYPTO_END_DECLS

#endif
