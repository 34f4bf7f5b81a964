/* AES (FIPS 197) with 128-, 192- and 256-bit keys in the context kinds ECB, CBC, CFB (128-bit
 * segments), CFB64 (64-bit segments), CTR and OFB.
 *
 * Keys, blocks, IVs and counters are in FIPS 197 byte order. Each context keeps its chaining
 * value, counter and keystream position between calls: a message may be split over any number of
 * calls and gives the same result as one call. */
#ifndef MODCRYPTO_AES_H
#define MODCRYPTO_AES_H

#include "modcrypto/common.h"

#define AES_TAG_ECB 0xd4d4d4d4u
#define AES_TAG_CBC 0xd1d1d1d1u
#define AES_TAG_CFB 0xd2d2d2d2u
#define AES_TAG_CTR 0xd3d3d3d3u
#define AES_TAG_OFB 0xd5d5d5d5u
#define AES_BLOCK 16

typedef struct aes_ctx aes_ctx;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API aes_ctx *ecb_aes_alloc(void);
MODCRYPTO_API aes_ctx *cbc_aes_alloc(void);
MODCRYPTO_API aes_ctx *cfb_aes_alloc(void);
MODCRYPTO_API aes_ctx *ctr_aes_alloc(void);
MODCRYPTO_API aes_ctx *ofb_aes_alloc(void);

/* direction 0 encrypt, 1 decrypt; key length 16, 24 or 32 (else CR_ERR_KEY_TYPE). */
MODCRYPTO_API int ecb_aes_init(aes_ctx *ctx, const uint8_t *key, uint32_t key_len, int direction);
MODCRYPTO_API int cbc_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len,
                               int direction);
MODCRYPTO_API int cfb_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len,
                               int direction);
/* CFB context with 64-bit segments over the 128-bit register. */
MODCRYPTO_API int cfb64_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len,
                                 int direction);
/* The counter block is incremented as a 128-bit big-endian number. */
MODCRYPTO_API int ctr_aes_init(aes_ctx *ctx, const uint8_t counter[16], const uint8_t *key, uint32_t key_len);
MODCRYPTO_API int ofb_aes_init(aes_ctx *ctx, const uint8_t iv[16], const uint8_t *key, uint32_t key_len);

/* ECB and CBC: length a multiple of 16 (0 succeeds), else CR_ERR_BLOCK_LENGTH. */
MODCRYPTO_API int ecb_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int cbc_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int cfb_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int ctr_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int ofb_aes_crypt(aes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
/* One block in the context's direction (the encryption direction for CFB, CTR and OFB). */
MODCRYPTO_API int aes_block_crypt(aes_ctx *ctx, const uint8_t in[16], uint8_t out[16]);

MODCRYPTO_API void ecb_aes_free(aes_ctx *ctx);
MODCRYPTO_API void cbc_aes_free(aes_ctx *ctx);
MODCRYPTO_API void cfb_aes_free(aes_ctx *ctx);
MODCRYPTO_API void ctr_aes_free(aes_ctx *ctx);
MODCRYPTO_API void ofb_aes_free(aes_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
