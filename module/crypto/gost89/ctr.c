/* GOST 28147-89 counter (gamma) mode with optional CryptoPro key meshing every 1 KiB. */
#include "gost89_util.h"

#include <stdlib.h>

#define CTR_C1 0x01010101u
#define CTR_C2 0x01010104u

MODCRYPTO_API gost28147_ctr_ctx *gost28147_ctr_alloc(void)
{
    gost28147_ctr_ctx *ctx = (gost28147_ctr_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = GOST28147_TAG_CTR;
    return ctx;
}

MODCRYPTO_API int gost28147_ctr_init(gost28147_ctr_ctx *ctx, const uint8_t sbox[128], const uint8_t iv[8],
                                     const uint8_t key[32], int meshing)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_CTR)
        return CR_ERR_BAD_OBJECT;
    gost28147_key_schedule(key, KEY_ORDER_ENCRYPT, 32, ctx->enc_keys);
    gost28147_key_schedule(key, KEY_ORDER_DECRYPT, 32, ctx->dec_keys);
    sbox_expand(sbox, ctx->sbox);
    ctx->n[0] = gost89_load32(iv);
    ctx->n[1] = gost89_load32(iv + 4);
    base_cycle8(ctx->n, ctx->n, ctx->enc_keys, 128, ctx->sbox, NULL);
    memset(ctx->gamma, 0, sizeof ctx->gamma);
    ctx->pos = 8;
    ctx->meshing = meshing ? 1 : 0;
    ctx->mesh_count = 0;
    ctx->state = 1;
    return CR_OK;
}

/* The counter step: N3 + C1 modulo 2^32, N4 + C2 modulo 2^32 - 1. */
static void ctr_step(uint32_t n[2])
{
    n[0] += CTR_C1;
    n[1] += CTR_C2;
    if (n[1] < CTR_C2)
        n[1]++;
}

static void ctr_mesh_if_due(gost28147_ctr_ctx *ctx)
{
    if (ctx->meshing && ctx->mesh_count >= GOST28147_MESHING_BYTES) {
        gost89_mesh_key(ctx->enc_keys, ctx->dec_keys, NULL, ctx->sbox);
        base_cycle8(ctx->n, ctx->n, ctx->enc_keys, 128, ctx->sbox, NULL);
        ctx->mesh_count = 0;
    }
}

/* Makes count (1 or 3) gamma blocks as words; three at once only when no meshing falls
 * between them. Returns the number of blocks made. */
static int ctr_gamma_words(gost28147_ctr_ctx *ctx, uint32_t w[6], int count)
{
    ctr_mesh_if_due(ctx);
    if (count == 3 && (!ctx->meshing || ctx->mesh_count + 16 < GOST28147_MESHING_BYTES)) {
        ctr_step(ctx->n);
        w[0] = ctx->n[0];
        w[1] = ctx->n[1];
        ctr_step(ctx->n);
        w[2] = ctx->n[0];
        w[3] = ctx->n[1];
        ctr_step(ctx->n);
        w[4] = ctx->n[0];
        w[5] = ctx->n[1];
        base_cycle24(w, w, ctx->enc_keys, ctx->sbox);
        ctx->mesh_count += 24;
        return 3;
    }
    ctr_step(ctx->n);
    base_cycle8(ctx->n, w, ctx->enc_keys, 128, ctx->sbox, NULL);
    ctx->mesh_count += 8;
    return 1;
}

static void xor_words(const uint8_t *in, uint8_t *out, const uint32_t *w, int blocks)
{
    int i;
    for (i = 0; i < 2 * blocks; i++)
        gost89_store32(out + 4 * i, gost89_load32(in + 4 * i) ^ w[i]);
}

MODCRYPTO_API int gost28147_ctr_crypt(gost28147_ctr_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    uint32_t w[6];
    if (ctx == NULL || ctx->tag != GOST28147_TAG_CTR || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (gost89_overlap_partly(in, out, len))
        return CR_ERR_OVERLAP;
    /* Rest of the current gamma block. */
    while (len > 0 && ctx->pos < 8) {
        *out++ = *in++ ^ ctx->gamma[ctx->pos++];
        len--;
    }
    /* Whole blocks straight from fresh gamma. */
    while (len >= 8) {
        int blocks = ctr_gamma_words(ctx, w, len >= 24 ? 3 : 1);
        xor_words(in, out, w, blocks);
        in += 8 * blocks;
        out += 8 * blocks;
        len -= 8 * (uint32_t)blocks;
    }
    /* A tail shorter than a block keeps the rest of its gamma for the next call. */
    if (len > 0) {
        ctr_gamma_words(ctx, w, 1);
        gost89_store32(ctx->gamma, w[0]);
        gost89_store32(ctx->gamma + 4, w[1]);
        ctx->pos = 0;
        while (len > 0) {
            *out++ = *in++ ^ ctx->gamma[ctx->pos++];
            len--;
        }
    }
    secure_set(w, 0, sizeof w);
    return CR_OK;
}

MODCRYPTO_API void gost28147_ctr_free(gost28147_ctr_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_CTR)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
