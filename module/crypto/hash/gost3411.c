/* GOST R 34.11-94 hash contexts of the module: caller's S-box set and start vector. */
#include "gost3411_internal.h"

#include <stdlib.h>
#include <string.h>

MODCRYPTO_API gost3411_ctx *gost3411_alloc(void)
{
    gost3411_ctx *ctx = (gost3411_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = GOST3411_TAG;
    return ctx;
}

static void gost3411_reset(gost3411_ctx *ctx)
{
    secure_set(ctx->len, 0, sizeof ctx->len);
    secure_set(ctx->sum, 0, sizeof ctx->sum);
    secure_set(ctx->buffer, 0, sizeof ctx->buffer);
    memcpy(ctx->h, ctx->start, sizeof ctx->h);
    ctx->count = 0;
}

MODCRYPTO_API int gost3411_init(gost3411_ctx *ctx, const uint8_t sbox[128], const uint8_t start[32])
{
    if (ctx == NULL || ctx->tag != GOST3411_TAG)
        return CR_ERR_BAD_OBJECT;
    sbox_expand(sbox, ctx->sbox);
    memcpy(ctx->start, start, sizeof ctx->start);
    gost3411_reset(ctx);
    ctx->state = 1;
    return CR_OK;
}

static int gost3411_ready(const gost3411_ctx *ctx)
{
    return ctx != NULL && ctx->tag == GOST3411_TAG && ctx->state == 1;
}

MODCRYPTO_API int gost3411_update(gost3411_ctx *ctx, const uint8_t *data, uint32_t len)
{
    if (!gost3411_ready(ctx))
        return CR_ERR_BAD_OBJECT;
    while (len > 0) {
        uint32_t take;
        /* A full buffer waits until more input arrives, so the last block reaches dofinal. */
        if (ctx->count == 32) {
            update(ctx);
            ctx->count = 0;
        }
        take = 32 - (uint32_t)ctx->count;
        if (take > len)
            take = len;
        memcpy(ctx->buffer + ctx->count, data, take);
        ctx->count += (int32_t)take;
        data += take;
        len -= take;
    }
    return CR_OK;
}

/* Finishes the message and writes H most significant byte first, or least significant first. */
static int gost3411_finish(gost3411_ctx *ctx, uint8_t out[32], int lsb_first)
{
    uint8_t block[32];
    int i;
    if (!gost3411_ready(ctx))
        return CR_ERR_BAD_OBJECT;
    gost3411_add_length(ctx->len, 8 * (uint64_t)ctx->count);
    memset(ctx->buffer + ctx->count, 0, 32 - (size_t)ctx->count);
    /* The last block, however short (also empty), is added to the sum and hashed. */
    gost3411_add_block(ctx->sum, ctx->buffer);
    do_hash_step(ctx->sbox, ctx->buffer, ctx->h);
    memcpy(block, ctx->len, 32);
    do_hash_step(ctx->sbox, block, ctx->h);
    memcpy(block, ctx->sum, 32);
    do_hash_step(ctx->sbox, block, ctx->h);
    for (i = 0; i < 32; i++)
        out[i] = ctx->h[lsb_first ? i : 31 - i];
    secure_set(block, 0, sizeof block);
    gost3411_reset(ctx);
    return CR_OK;
}

MODCRYPTO_API int gost3411_dofinal(gost3411_ctx *ctx, uint8_t out[32])
{
    return gost3411_finish(ctx, out, 0);
}

int gost3411_dofinal_le(gost3411_ctx *ctx, uint8_t out[32])
{
    return gost3411_finish(ctx, out, 1);
}

MODCRYPTO_API void gost3411_free(gost3411_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != GOST3411_TAG)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
