/* GOST R 34.12-2015 block cipher with a 128-bit block, and the GOST R 34.13-2015 modes ECB, CBC,
 * CFB, CTR, OFB and MAC as context kinds (alloc, init, crypt or update/dofinal, free).
 *
 * Keys (32 bytes), blocks, IVs and MAC values are in the standard's byte order (first byte most
 * significant). Every crypt call continues the register, counter and position of the previous
 * call. Input and output may be the same buffer but must not overlap otherwise. */
#ifndef MODCRYPTO_KUZNYECHIK_H
#define MODCRYPTO_KUZNYECHIK_H

#include "modcrypto/common.h"

#define GOST3412_128_TAG_ECB 0x81818181u
#define GOST3412_128_TAG_CBC 0x82828282u
#define GOST3412_128_TAG_CFB 0x83838383u
#define GOST3412_128_TAG_CTR 0x84848484u
#define GOST3412_128_TAG_OFB 0x85858585u
#define GOST3412_128_TAG_MAC 0x86868686u

#define GOST3412_128_BLOCK 16
#define GOST3412_128_MAC_LEN 8

/* One context layout serves every mode; the tag tells them apart. */
typedef struct gost3412_ctx gost3412_128_ctx;
typedef gost3412_128_ctx gost3412_128_ecb_ctx;
typedef gost3412_128_ctx gost3412_128_cbc_ctx;
typedef gost3412_128_ctx gost3412_128_cfb_ctx;
typedef gost3412_128_ctx gost3412_128_ctr_ctx;
typedef gost3412_128_ctx gost3412_128_ofb_ctx;
typedef gost3412_128_ctx gost3412_128_mac_ctx;

MODCRYPTO_BEGIN_DECLS

/* Single blocks under a 32-byte key, for known-answer checks. */
MODCRYPTO_API void gost3412_128_encrypt_block(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]);

MODCRYPTO_API gost3412_128_ctx *gost3412_128_ecb_alloc(void);
MODCRYPTO_API int gost3412_128_ecb_init(gost3412_128_ctx *ctx, int decrypt, const uint8_t *key);
/* len a positive multiple of 16, else CR_ERR_BLOCK_LENGTH. */
MODCRYPTO_API int gost3412_128_ecb_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_128_ecb_free(gost3412_128_ctx *ctx);

/* CBC register of m bytes, m a positive multiple of 16. */
MODCRYPTO_API gost3412_128_ctx *gost3412_128_cbc_alloc(void);
MODCRYPTO_API int gost3412_128_cbc_init(gost3412_128_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m,
                                        const uint8_t *key);
MODCRYPTO_API int gost3412_128_cbc_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_128_cbc_free(gost3412_128_ctx *ctx);

/* CFB register of m >= 16 bytes, 128-bit segments; any length. */
MODCRYPTO_API gost3412_128_ctx *gost3412_128_cfb_alloc(void);
MODCRYPTO_API int gost3412_128_cfb_init(gost3412_128_ctx *ctx, int decrypt, const uint8_t *iv, uint32_t m,
                                        const uint8_t *key);
MODCRYPTO_API int gost3412_128_cfb_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_128_cfb_free(gost3412_128_ctx *ctx);

/* CTR: counter block = 8-byte IV || 64 zero bits; the same call decrypts. */
MODCRYPTO_API gost3412_128_ctx *gost3412_128_ctr_alloc(void);
MODCRYPTO_API int gost3412_128_ctr_init(gost3412_128_ctx *ctx, const uint8_t *iv, const uint8_t *key);
MODCRYPTO_API int gost3412_128_ctr_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_128_ctr_free(gost3412_128_ctx *ctx);

/* OFB register of m bytes, m a positive multiple of 16. */
MODCRYPTO_API gost3412_128_ctx *gost3412_128_ofb_alloc(void);
MODCRYPTO_API int gost3412_128_ofb_init(gost3412_128_ctx *ctx, const uint8_t *iv, uint32_t m,
                                        const uint8_t *key);
MODCRYPTO_API int gost3412_128_ofb_crypt(gost3412_128_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API void gost3412_128_ofb_free(gost3412_128_ctx *ctx);

/* MAC truncated to 64 bits; one message per init. */
MODCRYPTO_API gost3412_128_ctx *gost3412_128_mac_alloc(void);
MODCRYPTO_API int gost3412_128_mac_init(gost3412_128_ctx *ctx, const uint8_t *key);
/* len <= 0 does nothing. */
MODCRYPTO_API int gost3412_128_mac_update(gost3412_128_ctx *ctx, const uint8_t *data, int64_t len);
MODCRYPTO_API int gost3412_128_mac_dofinal(gost3412_128_ctx *ctx, uint8_t *mac);
MODCRYPTO_API void gost3412_128_mac_free(gost3412_128_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
