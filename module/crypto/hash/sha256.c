/* SHA-224 and SHA-256 (FIPS 180-4): one compression and finishing core, two tags. */
#include "sha_common.h"

#include <stdlib.h>
#include <string.h>

static const uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

static const uint32_t SHA224_IV[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
static const uint32_t SHA256_IV[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

static void sha256_compress(void *chain, const uint8_t *block)
{
    uint32_t *h = (uint32_t *)chain;
    uint32_t w[64];
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    int t;
    for (t = 0; t < 16; t++)
        w[t] = sha_load_be32(block + 4 * t);
    for (; t < 64; t++) {
        uint32_t s0 = sha_rotr32(w[t - 15], 7) ^ sha_rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = sha_rotr32(w[t - 2], 17) ^ sha_rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    for (t = 0; t < 64; t++) {
        uint32_t t1 = hh + (sha_rotr32(e, 6) ^ sha_rotr32(e, 11) ^ sha_rotr32(e, 25)) + sha_ch32(e, f, g) +
                      SHA256_K[t] + w[t];
        uint32_t t2 = (sha_rotr32(a, 2) ^ sha_rotr32(a, 13) ^ sha_rotr32(a, 22)) + sha_maj32(a, b, c);
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

static sha_256_ctx *sha256_alloc_tagged(uint32_t tag)
{
    sha_256_ctx *ctx = (sha_256_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = tag;
    return ctx;
}

static int sha256_init_tagged(sha_256_ctx *ctx, uint32_t tag, const uint32_t iv[8])
{
    if (ctx == NULL || ctx->tag != tag)
        return CR_ERR_BAD_OBJECT;
    memcpy(ctx->h, iv, sizeof ctx->h);
    ctx->bits = 0;
    ctx->pos = 0;
    secure_set(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->initialised = 1;
    return CR_OK;
}

static int sha256_update_tagged(sha_256_ctx *ctx, uint32_t tag, const uint8_t *data, int32_t len)
{
    if (ctx == NULL || ctx->tag != tag || ctx->initialised != 1)
        return CR_ERR_BAD_OBJECT;
    if (len <= 0)
        return CR_OK;
    ctx->bits += 8 * (uint64_t)len;
    sha_feed(ctx->h, ctx->buffer, &ctx->pos, 64, data, len, sha256_compress);
    return CR_OK;
}

static int sha256_final_tagged(sha_256_ctx *ctx, uint32_t tag, const uint32_t iv[8], uint8_t *out, int words)
{
    int i;
    if (ctx == NULL || ctx->tag != tag || ctx->initialised != 1)
        return CR_ERR_BAD_OBJECT;
    sha_finish(ctx->h, ctx->buffer, ctx->pos, 64, 8, ctx->bits, sha256_compress);
    for (i = 0; i < words; i++)
        sha_store_be32(out + 4 * i, ctx->h[i]);
    return sha256_init_tagged(ctx, tag, iv);
}

static void sha256_free_tagged(sha_256_ctx *ctx, uint32_t tag)
{
    if (ctx == NULL || ctx->tag != tag)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

MODCRYPTO_API sha_224_ctx *sha_224_alloc(void) { return sha256_alloc_tagged(SHA224_TAG); }
MODCRYPTO_API int sha_224_init(sha_224_ctx *ctx) { return sha256_init_tagged(ctx, SHA224_TAG, SHA224_IV); }
MODCRYPTO_API int sha_224_update(sha_224_ctx *ctx, const uint8_t *data, int32_t len)
{
    return sha256_update_tagged(ctx, SHA224_TAG, data, len);
}
MODCRYPTO_API int sha_224_dofinal(sha_224_ctx *ctx, uint8_t out[28])
{
    return sha256_final_tagged(ctx, SHA224_TAG, SHA224_IV, out, 7);
}
MODCRYPTO_API void sha_224_free(sha_224_ctx *ctx) { sha256_free_tagged(ctx, SHA224_TAG); }

MODCRYPTO_API sha_256_ctx *sha_256_alloc(void) { return sha256_alloc_tagged(SHA256_TAG); }
MODCRYPTO_API int sha_256_init(sha_256_ctx *ctx) { return sha256_init_tagged(ctx, SHA256_TAG, SHA256_IV); }
MODCRYPTO_API int sha_256_update(sha_256_ctx *ctx, const uint8_t *data, int32_t len)
{
    return sha256_update_tagged(ctx, SHA256_TAG, data, len);
}
MODCRYPTO_API int sha_256_dofinal(sha_256_ctx *ctx, uint8_t out[32])
{
    return sha256_final_tagged(ctx, SHA256_TAG, SHA256_IV, out, 8);
}
MODCRYPTO_API void sha_256_free(sha_256_ctx *ctx) { sha256_free_tagged(ctx, SHA256_TAG); }
