/* SHA-384 and SHA-512 (FIPS 180-4): one compression and finishing core, two tags. */
#include "sha_common.h"

#include <stdlib.h>
#include <string.h>

static const uint64_t SHA512_K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

static const uint64_t SHA384_IV[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                      0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                      0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
static const uint64_t SHA512_IV[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                      0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                      0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

static void sha512_compress(void *chain, const uint8_t *block)
{
    uint64_t *h = (uint64_t *)chain;
    uint64_t w[80];
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    int t;
    for (t = 0; t < 16; t++)
        w[t] = sha_load_be64(block + 8 * t);
    for (; t < 80; t++) {
        uint64_t s0 = sha_rotr64(w[t - 15], 1) ^ sha_rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        uint64_t s1 = sha_rotr64(w[t - 2], 19) ^ sha_rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    for (t = 0; t < 80; t++) {
        uint64_t t1 = hh + (sha_rotr64(e, 14) ^ sha_rotr64(e, 18) ^ sha_rotr64(e, 41)) +
                      sha_ch64(e, f, g) + SHA512_K[t] + w[t];
        uint64_t t2 = (sha_rotr64(a, 28) ^ sha_rotr64(a, 34) ^ sha_rotr64(a, 39)) + sha_maj64(a, b, c);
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

static sha_512_ctx *sha512_alloc_tagged(uint32_t tag)
{
    sha_512_ctx *ctx = (sha_512_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = tag;
    return ctx;
}

static int sha512_init_tagged(sha_512_ctx *ctx, uint32_t tag, const uint64_t iv[8])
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

static int sha512_update_tagged(sha_512_ctx *ctx, uint32_t tag, const uint8_t *data, int32_t len)
{
    if (ctx == NULL || ctx->tag != tag || ctx->initialised != 1)
        return CR_ERR_BAD_OBJECT;
    if (len <= 0)
        return CR_OK;
    ctx->bits += 8 * (uint64_t)len;
    sha_feed(ctx->h, ctx->buffer, &ctx->pos, 128, data, len, sha512_compress);
    return CR_OK;
}

static int sha512_final_tagged(sha_512_ctx *ctx, uint32_t tag, const uint64_t iv[8], uint8_t *out, int words)
{
    int i;
    if (ctx == NULL || ctx->tag != tag || ctx->initialised != 1)
        return CR_ERR_BAD_OBJECT;
    /* The high half of the 128-bit length field stays zero. */
    sha_finish(ctx->h, ctx->buffer, ctx->pos, 128, 16, ctx->bits, sha512_compress);
    for (i = 0; i < words; i++)
        sha_store_be64(out + 8 * i, ctx->h[i]);
    return sha512_init_tagged(ctx, tag, iv);
}

static void sha512_free_tagged(sha_512_ctx *ctx, uint32_t tag)
{
    if (ctx == NULL || ctx->tag != tag)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}

MODCRYPTO_API sha_384_ctx *sha_384_alloc(void) { return sha512_alloc_tagged(SHA384_TAG); }
MODCRYPTO_API int sha_384_init(sha_384_ctx *ctx) { return sha512_init_tagged(ctx, SHA384_TAG, SHA384_IV); }
MODCRYPTO_API int sha_384_update(sha_384_ctx *ctx, const uint8_t *data, int32_t len)
{
    return sha512_update_tagged(ctx, SHA384_TAG, data, len);
}
MODCRYPTO_API int sha_384_dofinal(sha_384_ctx *ctx, uint8_t out[48])
{
    return sha512_final_tagged(ctx, SHA384_TAG, SHA384_IV, out, 6);
}
MODCRYPTO_API void sha_384_free(sha_384_ctx *ctx) { sha512_free_tagged(ctx, SHA384_TAG); }

MODCRYPTO_API sha_512_ctx *sha_512_alloc(void) { return sha512_alloc_tagged(SHA512_TAG); }
MODCRYPTO_API int sha_512_init(sha_512_ctx *ctx) { return sha512_init_tagged(ctx, SHA512_TAG, SHA512_IV); }
MODCRYPTO_API int sha_512_update(sha_512_ctx *ctx, const uint8_t *data, int32_t len)
{
    return sha512_update_tagged(ctx, SHA512_TAG, data, len);
}
MODCRYPTO_API int sha_512_dofinal(sha_512_ctx *ctx, uint8_t out[64])
{
    return sha512_final_tagged(ctx, SHA512_TAG, SHA512_IV, out, 8);
}
MODCRYPTO_API void sha_512_free(sha_512_ctx *ctx) { sha512_free_tagged(ctx, SHA512_TAG); }
