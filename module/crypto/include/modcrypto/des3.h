/* Three-key triple DES (E_K3(D_K2(E_K1(x))), FIPS 46-3 DES) in the context kinds ECB, CBC, CFB
 * (64-bit segments), CTR and OFB.
 *
 * Key: 24 bytes, K1 = bytes 0..7, K2 = 8..15, K3 = 16..23; parity bits are ignored. Each context
 * keeps its chaining value, counter and keystream position between calls. */
#ifndef MODCRYPTO_DES3_H
#define MODCRYPTO_DES3_H

#include "modcrypto/common.h"

#define TDES_TAG_ECB 0xc7c7c7c7u
#define TDES_TAG_CBC 0xc5c5c5c5u
#define TDES_TAG_CFB 0xc6c6c6c6u
#define TDES_TAG_CTR 0xc9c9c9c9u
#define TDES_TAG_OFB 0xc8c8c8c8u
#define TDES_BLOCK 8
#define TDES_KEY_LEN 24

typedef struct tdes_ctx tdes_ctx;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API tdes_ctx *tdes_ecb_alloc(void);
MODCRYPTO_API tdes_ctx *tdes_cbc_alloc(void);
MODCRYPTO_API tdes_ctx *tdes_cfb_alloc(void);
MODCRYPTO_API tdes_ctx *tdes_ctr_alloc(void);
MODCRYPTO_API tdes_ctx *tdes_ofb_alloc(void);

/* direction 0 encrypt, 1 decrypt. */
MODCRYPTO_API int tdes_ecb_init(tdes_ctx *ctx, const uint8_t key[24], int direction);
MODCRYPTO_API int tdes_cbc_init(tdes_ctx *ctx, const uint8_t iv[8], const uint8_t key[24], int direction);
MODCRYPTO_API int tdes_cfb_init(tdes_ctx *ctx, const uint8_t iv[8], const uint8_t key[24], int direction);
/* The counter block is incremented as a 64-bit big-endian number. */
MODCRYPTO_API int tdes_ctr_init(tdes_ctx *ctx, const uint8_t counter[8], const uint8_t key[24]);
MODCRYPTO_API int tdes_ofb_init(tdes_ctx *ctx, const uint8_t iv[8], const uint8_t key[24]);

/* ECB and CBC: length a multiple of 8 (0 succeeds), else CR_ERR_BLOCK_LENGTH. */
MODCRYPTO_API int tdes_ecb_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int tdes_cbc_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int tdes_cfb_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int tdes_ctr_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
MODCRYPTO_API int tdes_ofb_crypt(tdes_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);
/* One block with the context's schedules. */
MODCRYPTO_API int tdes_block_crypt(tdes_ctx *ctx, const uint8_t in[8], uint8_t out[8]);

MODCRYPTO_API void tdes_ecb_free(tdes_ctx *ctx);
MODCRYPTO_API void tdes_cbc_free(tdes_ctx *ctx);
MODCRYPTO_API void tdes_cfb_free(tdes_ctx *ctx);
MODCRYPTO_API void tdes_ctr_free(tdes_ctx *ctx);
MODCRYPTO_API void tdes_ofb_free(tdes_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
