/* GOST R 34.11-2012 with 256- and 512-bit output. Blocks are 512-bit little-endian numbers held
 * as eight 64-bit words, least significant first. */
#include "modcrypto/streebog.h"

#include <stdlib.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "blocks are read as little-endian 64-bit words"
#endif

MODCRYPTO_API gost3411_2012_ctx *gost3411_2012_alloc(void)
{
    gost3411_2012_ctx *ctx = (gost3411_2012_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = GOST3411_2012_TAG;
    return ctx;
}

static void streebog_reset(gost3411_2012_ctx *ctx)
{
    secure_set(ctx->n, 0, sizeof ctx->n);
    secure_set(ctx->sigma, 0, sizeof ctx->sigma);
    secure_set(ctx->buffer, 0, sizeof ctx->buffer);
    memcpy(ctx->h, ctx->iv, sizeof ctx->h);
    ctx->count = 0;
}

MODCRYPTO_API int gost3411_2012_init(gost3411_2012_ctx *ctx, int size)
{
    if (ctx == NULL || ctx->tag != GOST3411_2012_TAG || (size != 0 && size != 1))
        return CR_ERR_BAD_OBJECT;
    ctx->size = size;
    memset(ctx->iv, size == 0 ? 0x01 : 0x00, sizeof ctx->iv);
    streebog_reset(ctx);
    ctx->state = 1;
    return CR_OK;
}

/* out = LPS(x xor y): output word i is the XOR over k of table k at byte i of word k. The whole
 * transformation is unrolled; the eight input words are read before any output is written, so
 * out may alias x or y. */
#define LPS_BYTE(k, i) opt_data_le[k][(uint8_t)(t##k >> (8 * (i)))]
#define LPS_WORD(i)                                                                                    \
    (LPS_BYTE(0, i) ^ LPS_BYTE(1, i) ^ LPS_BYTE(2, i) ^ LPS_BYTE(3, i) ^ LPS_BYTE(4, i) ^ LPS_BYTE(5, i) ^ \
     LPS_BYTE(6, i) ^ LPS_BYTE(7, i))

static inline void streebog_xlps(const uint64_t x[8], const uint64_t y[8], uint64_t out[8])
{
    const uint64_t t0 = x[0] ^ y[0], t1 = x[1] ^ y[1], t2 = x[2] ^ y[2], t3 = x[3] ^ y[3];
    const uint64_t t4 = x[4] ^ y[4], t5 = x[5] ^ y[5], t6 = x[6] ^ y[6], t7 = x[7] ^ y[7];
    uint64_t r0 = LPS_WORD(0), r1 = LPS_WORD(1), r2 = LPS_WORD(2), r3 = LPS_WORD(3);
    uint64_t r4 = LPS_WORD(4), r5 = LPS_WORD(5), r6 = LPS_WORD(6), r7 = LPS_WORD(7);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
    out[4] = r4;
    out[5] = r5;
    out[6] = r6;
    out[7] = r7;
}

MODCRYPTO_API void do_hash_step_2012(uint64_t h[8], const uint64_t n[8], const uint64_t m[8])
{
    uint64_t k[8], t[8];
    int i;
    streebog_xlps(h, n, k);
    streebog_xlps(k, m, t);
    for (i = 0; i < 11; i++) {
        streebog_xlps(k, C_CONST[i], k);
        streebog_xlps(t, k, t);
    }
    streebog_xlps(k, C_CONST[11], k);
    for (i = 0; i < 8; i++)
        h[i] ^= t[i] ^ k[i] ^ m[i];
}

static void add512(uint64_t sum[8], const uint64_t x[8])
{
    unsigned carry = 0;
    int i;
    for (i = 0; i < 8; i++) {
        uint64_t a = sum[i] + x[i];
        unsigned c1 = a < x[i];
        uint64_t b = a + carry;
        carry = c1 | (b < a);
        sum[i] = b;
    }
}

static void add512_small(uint64_t sum[8], uint64_t x)
{
    int i;
    for (i = 0; i < 8 && x != 0; i++) {
        sum[i] += x;
        x = sum[i] < x;
    }
}

static void streebog_block(gost3411_2012_ctx *ctx, const uint8_t *block)
{
    uint64_t m[8];
    memcpy(m, block, 64);
    do_hash_step_2012(ctx->h, ctx->n, m);
    add512_small(ctx->n, 512);
    add512(ctx->sigma, m);
}

MODCRYPTO_API int gost3411_2012_update(gost3411_2012_ctx *ctx, const uint8_t *data, uint64_t len)
{
    uint32_t left = (uint32_t)len;
    if (ctx == NULL || ctx->tag != GOST3411_2012_TAG || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (ctx->count > 0) {
        uint32_t take = 64 - (uint32_t)ctx->count;
        if (take > left)
            take = left;
        memcpy(ctx->buffer + ctx->count, data, take);
        ctx->count += (int32_t)take;
        data += take;
        left -= take;
        if (ctx->count < 64)
            return CR_OK;
        streebog_block(ctx, ctx->buffer);
        ctx->count = 0;
    }
    for (; left >= 64; left -= 64, data += 64)
        streebog_block(ctx, data);
    if (left > 0) {
        memcpy(ctx->buffer, data, left);
        ctx->count = (int32_t)left;
    }
    return CR_OK;
}

MODCRYPTO_API int gost3411_2012_dofinal(gost3411_2012_ctx *ctx, uint8_t *out)
{
    static const uint64_t zero[8] = {0};
    uint64_t m[8];
    if (ctx->size != 0 && ctx->size != 1)
        return CR_ERR_BAD_OBJECT;
    memset(ctx->buffer + ctx->count, 0, 64 - (size_t)ctx->count);
    ctx->buffer[ctx->count] = 0x01;
    memcpy(m, ctx->buffer, 64);
    do_hash_step_2012(ctx->h, ctx->n, m);
    add512_small(ctx->n, 8 * (uint64_t)ctx->count);
    add512(ctx->sigma, m);
    do_hash_step_2012(ctx->h, zero, ctx->n);
    do_hash_step_2012(ctx->h, zero, ctx->sigma);
    if (ctx->size == 1)
        memcpy(out, ctx->h, 64);
    else
        memcpy(out, (const uint8_t *)ctx->h + 32, 32);
    secure_set(m, 0, sizeof m);
    streebog_reset(ctx);
    return CR_OK;
}

MODCRYPTO_API void gost3411_2012_free(gost3411_2012_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != GOST3411_2012_TAG)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
