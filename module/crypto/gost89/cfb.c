/* GOST 28147-89 64-bit cipher feedback with optional CryptoPro key meshing every 1 KiB. */
#include "gost89_util.h"

#include <stdlib.h>

MODCRYPTO_API gost28147_cfb_ctx *gost28147_cfb_alloc(void)
{
    gost28147_cfb_ctx *ctx = (gost28147_cfb_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = GOST28147_TAG_CFB;
    return ctx;
}

MODCRYPTO_API int gost28147_cfb_init(gost28147_cfb_ctx *ctx, const uint8_t sbox[128], int decrypt,
                                     const uint8_t iv[8], const uint8_t key[32], int meshing)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_CFB)
        return CR_ERR_BAD_OBJECT;
    gost28147_key_schedule(key, KEY_ORDER_ENCRYPT, 32, ctx->enc_keys);
    gost28147_key_schedule(key, KEY_ORDER_DECRYPT, 32, ctx->dec_keys);
    sbox_expand(sbox, ctx->sbox);
    memcpy(ctx->r, iv, 8);
    memset(ctx->gamma, 0, sizeof ctx->gamma);
    ctx->pos = 8;
    ctx->decrypt = decrypt ? 1 : 0;
    ctx->meshing = meshing ? 1 : 0;
    ctx->mesh_count = 0;
    ctx->state = 1;
    return CR_OK;
}

static void cfb_next_gamma(gost28147_cfb_ctx *ctx)
{
    if (ctx->meshing && ctx->mesh_count >= GOST28147_MESHING_BYTES) {
        gost89_mesh_key(ctx->enc_keys, ctx->dec_keys, NULL, ctx->sbox);
        gost89_crypt_block(ctx->enc_keys, ctx->sbox, ctx->r, ctx->r);
        ctx->mesh_count = 0;
    }
    gost89_crypt_block(ctx->enc_keys, ctx->sbox, ctx->r, ctx->gamma);
    ctx->mesh_count += 8;
    ctx->pos = 0;
}

MODCRYPTO_API int gost28147_cfb_crypt(gost28147_cfb_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len)
{
    uint32_t i;
    if (ctx == NULL || ctx->tag != GOST28147_TAG_CFB || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (gost89_overlap_partly(in, out, len))
        return CR_ERR_OVERLAP;
    for (i = 0; i < len; i++) {
        uint8_t x = in[i];
        if (ctx->pos >= 8)
            cfb_next_gamma(ctx);
        out[i] = x ^ ctx->gamma[ctx->pos];
        /* The register collects the ciphertext: the output when encrypting, the input when
         * decrypting (read before the write, as in and out may be one buffer). */
        ctx->r[ctx->pos] = ctx->decrypt ? x : out[i];
        ctx->pos++;
    }
    return CR_OK;
}

MODCRYPTO_API void gost28147_cfb_free(gost28147_cfb_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != GOST28147_TAG_CFB)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
