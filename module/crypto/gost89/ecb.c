/* GOST 28147-89 electronic codebook context: whole blocks, three at a time. */
#include "gost89_util.h"

#include <stdlib.h>

MODCRYPTO_API gost28147_ecb_ctx *gost28147_ecb_alloc(void)
{
    gost28147_ecb_ctx *ctx = (gost28147_ecb_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = GOST28147_TAG_ECB;
    return ctx;
}

MODCRYPTO_API int gost28147_ecb_init(gost28147_ecb_ctx *ctx, const uint8_t sbox[128], int decrypt,
                                     const uint8_t key[32])
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_ECB)
        return CR_ERR_BAD_OBJECT;
    gost28147_key_schedule(key, decrypt ? KEY_ORDER_DECRYPT : KEY_ORDER_ENCRYPT, 32, ctx->keys);
    sbox_expand(sbox, ctx->sbox);
    ctx->state = 1;
    return CR_OK;
}

static void ecb_three_blocks(const gost28147_ecb_ctx *ctx, const uint8_t in[24], uint8_t out[24])
{
    uint32_t w[6];
    int i;
    for (i = 0; i < 6; i++)
        w[i] = gost89_load32(in + 4 * i);
    base_cycle24(w, w, ctx->keys, ctx->sbox);
    for (i = 0; i < 6; i++)
        gost89_store32(out + 4 * i, w[i]);
}

MODCRYPTO_API int gost28147_ecb_crypt(gost28147_ecb_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    uint8_t tail[24];
    uint32_t done = 0;
    if (ctx == NULL || ctx->tag != GOST28147_TAG_ECB || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (len % 8 != 0)
        return CR_ERR_BLOCK_LENGTH;
    if (gost89_overlap_partly(in, out, len))
        return CR_ERR_OVERLAP;
    for (; len - done >= 24; done += 24)
        ecb_three_blocks(ctx, in + done, out + done);
    if (done < len) {
        memset(tail, 0, sizeof tail);
        memcpy(tail, in + done, len - done);
        ecb_three_blocks(ctx, tail, tail);
        memcpy(out + done, tail, len - done);
        secure_set(tail, 0, sizeof tail);
    }
    return CR_OK;
}

MODCRYPTO_API void gost28147_ecb_free(gost28147_ecb_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_ECB)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
