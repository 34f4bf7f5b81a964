/* GOST R 34.12-2015 block cipher with a 64-bit block, and the GOST R 34.13-2015 modes ECB, CTR,
 * CFB, OFB, CBC and MAC as context kinds (alloc, init, crypt or update/dofinal, free).
 *
 * Keys (32 bytes), blocks, IVs and MAC values are in the standard's byte order (first byte most
 * significant). Every crypt call continues the register, counter and position of the previous
 * call. Input and output may be the same buffer but must not overlap otherwise. */
#ifndef MODCRYPTO_MAGMA_H
#define MODCRYPTO_MAGMA_H

#include "modcrypto/common.h"

#define GOST3412_64_TAG_ECB 0x91919191u
#define GOST3412_64_TAG_CBC 0x92929292u
#define GOST3412_64_TAG_CFB 0x93939393u
#define GOST3412_64_TAG_CTR 0x94949494u
#define GOST3412_64_TAG_OFB 0x95959595u
#define GOST3412_64_TAG_MAC 0x96969696u

#define GOST3412_64_BLOCK 8
#define GOST3412_64_MAC_LEN 4

/* One context layout serves every mode; the tag tells them apart. */
typedef struct gost3412_ctx gost3412_64_ctx;

MODCRYPTO_BEGIN_DECLS

/* Single blocks under a 32-byte key, for known-answer checks. */
MODCRYPTO_API void gost3412_64_encrypt_block(const uint8_t key[32], const uint8_t in[8], uint8_t out[8]);

MODCRYPTO_API gost3412_64_ctx *gost3412_64_ecb_alloc(void);
MODCRYPTO_API int gost3412_64_ecb_init(gost3412_64_ctx *ctx, int decrypt, const uint8_t *key);
/* len a multiple of 8 (0 succeeds), else CR_ERR_BLOCK_LENGTH. */
MODCRYPTO_API int gost3412_64_ecb_crypt(gost3412_64_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_64_ecb_free(gost3412_64_ctx *ctx);

/* CTR: counter block = 4-byte IV || 32 zero bits; the same call decrypts. */
MODCRYPTO_API gost3412_64_ctx *gost3412_64_ctr_alloc(void);
MODCRYPTO_API int gost3412_64_ctr_init(gost3412_64_ctx *ctx, const uint8_t *iv, const uint8_t *key);
MODCRYPTO_API int gost3412_64_ctr_crypt(gost3412_64_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_64_ctr_free(gost3412_64_ctx *ctx);

/* CFB register of m >= 8 bytes, 64-bit segments; any length. */
MODCRYPTO_API gost3412_64_ctx *gost3412_64_cfb_alloc(void);
MODCRYPTO_API int gost3412_64_cfb_init(gost3412_64_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m,
                                       const uint8_t *key);
MODCRYPTO_API int gost3412_64_cfb_crypt(gost3412_64_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_64_cfb_free(gost3412_64_ctx *ctx);

/* OFB register of m bytes, m a positive multiple of 8. */
MODCRYPTO_API gost3412_64_ctx *gost3412_64_ofb_alloc(void);
MODCRYPTO_API int gost3412_64_ofb_init(gost3412_64_ctx *ctx, const uint8_t *iv, uint32_t m, const uint8_t *key);
MODCRYPTO_API int gost3412_64_ofb_crypt(gost3412_64_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_64_ofb_free(gost3412_64_ctx *ctx);

/* CBC register of m bytes, m a positive multiple of 8; length a positive multiple of 8. */
MODCRYPTO_API gost3412_64_ctx *gost3412_64_cbc_alloc(void);
MODCRYPTO_API int gost3412_64_cbc_init(gost3412_64_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m,
                                       const uint8_t *key);
MODCRYPTO_API int gost3412_64_cbc_crypt(gost3412_64_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_64_cbc_free(gost3412_64_ctx *ctx);

/* MAC truncated to 32 bits; one message per init. */
MODCRYPTO_API gost3412_64_ctx *gost3412_64_mac_alloc(void);
MODCRYPTO_API int gost3412_64_mac_init(gost3412_64_ctx *ctx, const uint8_t *key);
/* len <= 0 does nothing. */
MODCRYPTO_API int gost3412_64_mac_update(gost3412_64_ctx *ctx, const uint8_t *data, int64_t len);
MODCRYPTO_API int gost3412_64_mac_dofinal(gost3412_64_ctx *ctx, uint8_t *mac);
MODCRYPTO_API void gost3412_64_mac_free(gost3412_64_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
