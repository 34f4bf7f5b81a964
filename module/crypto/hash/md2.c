/* MD2 (RFC 1319). */
#include "modcrypto/md.h"

#include <stdlib.h>
#include <string.h>

/* The substitution of RFC 1319, built from the digits of pi. */
const uint8_t PI_SUBST[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

static void md2_process(md_2_ctx *ctx, const uint8_t block[16])
{
    uint8_t t;
    int i, j;
    for (i = 0; i < 16; i++) {
        ctx->x[16 + i] = block[i];
        ctx->x[32 + i] = (uint8_t)(ctx->x[i] ^ block[i]);
    }
    t = 0;
    for (i = 0; i < 18; i++) {
        for (j = 0; j < 48; j++)
            t = ctx->x[j] ^= PI_SUBST[t];
        t = (uint8_t)(t + i);
    }
    t = ctx->c[15];
    for (i = 0; i < 16; i++)
        t = ctx->c[i] ^= PI_SUBST[block[i] ^ t];
}

MODCRYPTO_API md_2_ctx *md_2_alloc(void)
{
    md_2_ctx *ctx = (md_2_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = MD2_TAG;
    return ctx;
}

static void md2_clear(md_2_ctx *ctx)
{
    secure_set(ctx->c, 0, sizeof ctx->c);
    secure_set(ctx->x, 0, sizeof ctx->x);
    secure_set(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->count = 0;
}

MODCRYPTO_API int md_2_init(md_2_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != MD2_TAG)
        return CR_ERR_BAD_OBJECT;
    md2_clear(ctx);
    ctx->state = 1;
    return CR_OK;
}

MODCRYPTO_API int md_2_update(md_2_ctx *ctx, const uint8_t *data, int32_t len)
{
    if (ctx == NULL || ctx->tag != MD2_TAG || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    for (; len > 0; len--) {
        ctx->buffer[ctx->count++] = *data++;
        if (ctx->count == 16) {
            md2_process(ctx, ctx->buffer);
            ctx->count = 0;
        }
    }
    return CR_OK;
}

MODCRYPTO_API int md_2_dofinal(md_2_ctx *ctx, uint8_t out[16])
{
    uint8_t checksum[16];
    uint32_t pad;
    if (ctx == NULL || ctx->tag != MD2_TAG || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    pad = 16 - ctx->count;
    memset(ctx->buffer + ctx->count, (int)pad, pad);
    md2_process(ctx, ctx->buffer);
    memcpy(checksum, ctx->c, 16);
    md2_process(ctx, checksum);
    memcpy(out, ctx->x, 16);
    secure_set(checksum, 0, sizeof checksum);
    md2_clear(ctx);
    return CR_OK;
}

MODCRYPTO_API void md_2_free(md_2_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != MD2_TAG)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
