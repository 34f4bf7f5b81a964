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

/* out = LPS(x xor y): output word i is the XOR over k of table k at byte i of word k. The input
 * is taken a word at a time: its bytes come out of one register by shifts (two bytes per shift,
 * the second through the register's second byte), each feeding one of eight running sums, so
 * every byte costs about one extraction, one load and one XOR. The eight input words are read
 * before any output is written, so out may alias x or y. */
#define LPS_PAIR(k, w, lo, hi)                                                                         \
    do {                                                                                               \
        lo ^= opt_data_le[k][(uint8_t)(w)];                                                            \
        hi ^= opt_data_le[k][(uint8_t)((w) >> 8)];                                                     \
    } while (0)
/* The compiler would recompute every byte from the whole word (a copy, a shift and a zero
 * extension each); an empty barrier keeps the shifted word instead. */
#if defined(__GNUC__)
#define LPS_KEEP(w) __asm__("" : "+r"(w))
#else
#define LPS_KEEP(w) ((void)0)
#endif
#define LPS_COLUMN(k)                                                                                  \
    do {                                                                                               \
        uint64_t w = x[k] ^ y[k];                                                                      \
        LPS_PAIR(k, w, r0, r1);                                                                        \
        w >>= 16;                                                                                      \
        LPS_KEEP(w);                                                                                   \
        LPS_PAIR(k, w, r2, r3);                                                                        \
        w >>= 16;                                                                                      \
        LPS_KEEP(w);                                                                                   \
        LPS_PAIR(k, w, r4, r5);                                                                        \
        w >>= 16;                                                                                      \
        LPS_KEEP(w);                                                                                   \
        LPS_PAIR(k, w, r6, r7);                                                                        \
    } while (0)

/* Inlined into the compression, so that the rounds address their state and constants directly
 * and each round's eight stores are read back by the next at once. */
static inline __attribute__((always_inline)) void streebog_xlps(const uint64_t x[8], const uint64_t y[8],
                                                                uint64_t out[8])
{
    uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0, r7 = 0;
    LPS_COLUMN(0);
    LPS_COLUMN(1);
    LPS_COLUMN(2);
    LPS_COLUMN(3);
    LPS_COLUMN(4);
    LPS_COLUMN(5);
    LPS_COLUMN(6);
    LPS_COLUMN(7);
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
