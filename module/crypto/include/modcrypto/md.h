/* MD2 (RFC 1319) and MD5 (RFC 1321) context families. */
#ifndef MODCRYPTO_MD_H
#define MODCRYPTO_MD_H

#include "modcrypto/common.h"

#define MD2_TAG 0x37373737u
#define MD5_TAG 0x38383838u

typedef struct md_2_ctx {
    uint32_t tag;
    uint8_t c[16];              /* checksum */
    uint8_t x[48];              /* state */
    uint8_t buffer[16];
    uint32_t state;
    uint32_t count;             /* bytes in the buffer, 0..15 */
} md_2_ctx;

typedef struct md_5_ctx {
    uint32_t tag;
    uint64_t total;             /* message length in bytes */
    uint32_t abcd[4];
    uint8_t buffer[64];
    uint32_t state;
} md_5_ctx;

MODCRYPTO_BEGIN_DECLS

MODCRYPTO_API extern const uint8_t PI_SUBST[256];

MODCRYPTO_API md_2_ctx *md_2_alloc(void);
MODCRYPTO_API int md_2_init(md_2_ctx *ctx);
MODCRYPTO_API int md_2_update(md_2_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int md_2_dofinal(md_2_ctx *ctx, uint8_t out[16]);
MODCRYPTO_API void md_2_free(md_2_ctx *ctx);

MODCRYPTO_API md_5_ctx *md_5_alloc(void);
MODCRYPTO_API int md_5_init(md_5_ctx *ctx);
MODCRYPTO_API int md_5_update(md_5_ctx *ctx, const uint8_t *data, int32_t len);
MODCRYPTO_API int md_5_dofinal(md_5_ctx *ctx, uint8_t out[16]);
MODCRYPTO_API void md_5_free(md_5_ctx *ctx);

MODCRYPTO_END_DECLS

#endif
