/* SHA-1 (FIPS 180-4). */
#include "sha_common.h"

#include <stdlib.h>
#include <string.h>

static const uint32_t SHA1_IV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

static void sha1_compress(void *chain, const uint8_t *block)
{
    uint32_t *h = (uint32_t *)chain;
    uint32_t w[80];
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    int t;
    for (t = 0; t < 16; t++)
        w[t] = sha_load_be32(block + 4 * t);
    for (; t < 80; t++)
        w[t] = sha_rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    for (t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = sha_ch32(b, c, d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = sha_parity32(b, c, d);
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = sha_maj32(b, c, d);
            k = 0x8F1BBCDC;
        } else {
            f = sha_parity32(b, c, d);
            k = 0xCA62C1D6;
        }
        f += sha_rotl32(a, 5) + e + k + w[t];
        e = d;
        d = c;
        c = sha_rotl32(b, 30);
        b = a;
        a = f;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

MODCRYPTO_API sha_1_ctx *sha_1_alloc(void)
{
    sha_1_ctx *ctx = (sha_1_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = SHA1_TAG;
    return ctx;
}

MODCRYPTO_API int sha_1_init(sha_1_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != SHA1_TAG)
        return CR_ERR_BAD_OBJECT;
    memcpy(ctx->h, SHA1_IV, sizeof ctx->h);
    ctx->bits = 0;
    ctx->pos = 0;
    secure_set(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->initialised = 1;
    return CR_OK;
}

MODCRYPTO_API int sha_1_update(sha_1_ctx *ctx, const uint8_t *data, int32_t len)
{
    if (ctx == NULL || ctx->tag != SHA1_TAG || ctx->initialised != 1)
        return CR_ERR_BAD_OBJECT;
    if (len <= 0)
        return CR_OK;
    ctx->bits += 8 * (uint64_t)len;
    sha_feed(ctx->h, ctx->buffer, &ctx->pos, 64, data, len, sha1_compress);
    return CR_OK;
}

MODCRYPTO_API int sha_1_dofinal(sha_1_ctx *ctx, uint8_t out[20])
{
    int i;
    if (ctx == NULL || ctx->tag != SHA1_TAG || ctx->initialised != 1)
        return CR_ERR_BAD_OBJECT;
    sha_finish(ctx->h, ctx->buffer, ctx->pos, 64, 8, ctx->bits, sha1_compress);
    for (i = 0; i < 5; i++)
        sha_store_be32(out + 4 * i, ctx->h[i]);
    return sha_1_init(ctx);
}

MODCRYPTO_API void sha_1_free(sha_1_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != SHA1_TAG)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
