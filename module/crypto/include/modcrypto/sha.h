/* SHA-1 and SHA-2 (FIPS 180-4) and SHA-3 (FIPS 202) context families. The SHA-1 and SHA-2
 * functions are also part of the core library's 32-bit build. */
#ifndef MODCRYPTO_SHA_H
#define MODCRYPTO_SHA_H

#include "modcrypto/common.h"

#define SHA1_TAG 0x32323232u
#define SHA224_TAG 0x33333333u
#define SHA256_TAG 0x34343434u
#define SHA384_TAG 0x35353535u
#define SHA512_TAG 0x36363636u

typedef struct sha_1_ctx {
    uint32_t tag;
    uint32_t h[5];
    uint64_t bits;
    uint8_t buffer[64];
    uint8_t pos;
    uint32_t initialised;
} sha_1_ctx;

/* SHA-224 and SHA-256 share this context (tags differ). */
typedef struct sha_256_ctx {
    uint32_t tag;
    uint32_t h[8];
    uint64_t bits;
    uint8_t buffer[64];
    uint8_t pos;
    uint32_t initialised;
} sha_256_ctx;
typedef sha_256_ctx sha_224_ctx;

/* SHA-384 and SHA-512 share this context (tags differ). */
typedef struct sha_512_ctx {
    uint32_t tag;
    uint64_t h[8];
    uint64_t bits;
    uint8_t buffer[128];
    uint8_t pos;
    uint32_t initialised;
} sha_512_ctx;
typedef sha_512_ctx sha_384_ctx;

#define SHA3_STATE_BYTES 200
#define SHA3_BUFFER_BYTES 192

typedef struct sha_3_ctx {
    uint64_t lanes[25];         /* little-endian lanes of the 1600-bit state */
    uint32_t rate_bits;
    uint32_t out_bytes;
    uint32_t waiting_bits;      /* bits in the buffer */
    uint32_t out_bits;
    uint32_t squeezing;
    uint8_t buffer[SHA3_BUFFER_BYTES];
} sha_3_ctx;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API sha_1_ctx *sha_1_alloc(void);
MODCRYPTO_API int sha_1_init(sha_1_ctx *ctx);
MODCRYPTO_API int sha_1_update(sha_1_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int sha_1_dofinal(sha_1_ctx *ctx, uint8_t out[20]);
MODCRYPTO_API void sha_1_free(sha_1_ctx *ctx);

MODCRYPTO_API sha_224_ctx *sha_224_alloc(void);
MODCRYPTO_API int sha_224_init(sha_224_ctx *ctx);
MODCRYPTO_API int sha_224_update(sha_224_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int sha_224_dofinal(sha_224_ctx *ctx, uint8_t out[28]);
MODCRYPTO_API void sha_224_free(sha_224_ctx *ctx);

MODCRYPTO_API sha_256_ctx *sha_256_alloc(void);
MODCRYPTO_API int sha_256_init(sha_256_ctx *ctx);
MODCRYPTO_API int sha_256_update(sha_256_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int sha_256_dofinal(sha_256_ctx *ctx, uint8_t out[32]);
MODCRYPTO_API void sha_256_free(sha_256_ctx *ctx);

MODCRYPTO_API sha_384_ctx *sha_384_alloc(void);
MODCRYPTO_API int sha_384_init(sha_384_ctx *ctx);
MODCRYPTO_API int sha_384_update(sha_384_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int sha_384_dofinal(sha_384_ctx *ctx, uint8_t out[48]);
MODCRYPTO_API void sha_384_free(sha_384_ctx *ctx);

MODCRYPTO_API sha_512_ctx *sha_512_alloc(void);
MODCRYPTO_API int sha_512_init(sha_512_ctx *ctx);
MODCRYPTO_API int sha_512_update(sha_512_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int sha_512_dofinal(sha_512_ctx *ctx, uint8_t out[64]);
MODCRYPTO_API void sha_512_free(sha_512_ctx *ctx);

/* FIPS 180-4 helper functions. */
MODCRYPTO_API uint64_t ch(uint64_t x, uint64_t y, uint64_t z);
MODCRYPTO_API uint64_t maj(uint64_t x, uint64_t y, uint64_t z);
MODCRYPTO_API uint32_t ch32(uint32_t x, uint32_t y, uint32_t z);
MODCRYPTO_API uint32_t maj32(uint32_t x, uint32_t y, uint32_t z);
MODCRYPTO_API uint32_t parity32(uint32_t x, uint32_t y, uint32_t z);
MODCRYPTO_API uint32_t rotl32(uint32_t x, int n);

MODCRYPTO_API sha_3_ctx *sha_3_alloc(void);
/* out_bits: 224, 256, 384 or 512, else CR_ERR_PARAM. */
MODCRYPTO_API int sha_3_init(sha_3_ctx *ctx, int out_bits);
MODCRYPTO_API int sha_3_update(sha_3_ctx *ctx, const uint8_t *data, uint32_t len);
/* The last len_bits % 8 bits are the most significant bits of the final byte. */
MODCRYPTO_API int sha_3_update_bits(sha_3_ctx *ctx, const uint8_t *data, uint64_t len_bits);
MODCRYPTO_API int absorb(sha_3_ctx *ctx, const uint8_t *data, uint64_t bits);
MODCRYPTO_API int sha_3_dofinal(sha_3_ctx *ctx, uint8_t *out);
MODCRYPTO_API void sha_3_free(sha_3_ctx *ctx);
MODCRYPTO_API void keccak_permutation(sha_3_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
