/* MD5 (RFC 1321). */
#include "modcrypto/md.h"

#include <stdlib.h>
#include <string.h>

static const uint32_t MD5_IV[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

static const uint32_t MD5_T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

static const uint8_t MD5_SHIFT[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

static void md5_process(uint32_t abcd[4], const uint8_t block[64])
{
    uint32_t x[16];
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    int i;
    for (i = 0; i < 16; i++)
        x[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 | (uint32_t)block[4 * i + 2] << 16 |
               (uint32_t)block[4 * i + 3] << 24;
    for (i = 0; i < 64; i++) {
        uint32_t f, tmp;
        int g, s = MD5_SHIFT[(i / 16) * 4 + i % 4];
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        tmp = a + f + MD5_T[i] + x[g];
        a = d;
        d = c;
        c = b;
        b += (tmp << s) | (tmp >> (32 - s));
    }
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

MODCRYPTO_API md_5_ctx *md_5_alloc(void)
{
    md_5_ctx *ctx = (md_5_ctx *)calloc(1, sizeof *ctx);
    if (ctx != NULL)
        ctx->tag = MD5_TAG;
    return ctx;
}

MODCRYPTO_API int md_5_init(md_5_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != MD5_TAG)
        return CR_ERR_BAD_OBJECT;
    ctx->total = 0;
    memcpy(ctx->abcd, MD5_IV, sizeof ctx->abcd);
    secure_set(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->state = 1;
    return CR_OK;
}

MODCRYPTO_API int md_5_update(md_5_ctx *ctx, const uint8_t *data, int32_t len)
{
    uint32_t have, n;
    if (ctx == NULL || ctx->tag != MD5_TAG || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    if (len <= 0)
        return CR_OK;
    n = (uint32_t)len;
    have = (uint32_t)(ctx->total % 64);
    ctx->total += n;
    if (have > 0) {
        uint32_t take = 64 - have;
        if (take > n) {
            memcpy(ctx->buffer + have, data, n);
            return CR_OK;
        }
        memcpy(ctx->buffer + have, data, take);
        md5_process(ctx->abcd, ctx->buffer);
        data += take;
        n -= take;
    }
    for (; n >= 64; n -= 64, data += 64)
        md5_process(ctx->abcd, data);
    memcpy(ctx->buffer, data, n);
    return CR_OK;
}

MODCRYPTO_API int md_5_dofinal(md_5_ctx *ctx, uint8_t out[16])
{
    static const uint8_t padding[64] = {0x80};
    uint8_t length[8];
    uint64_t bits;
    uint32_t used, pad;
    int i;
    if (ctx == NULL || ctx->tag != MD5_TAG || ctx->state != 1)
        return CR_ERR_BAD_OBJECT;
    bits = ctx->total * 8;
    for (i = 0; i < 8; i++)
        length[i] = (uint8_t)(bits >> (8 * i));
    used = (uint32_t)(ctx->total % 64);
    pad = used < 56 ? 56 - used : 120 - used;
    md_5_update(ctx, padding, (int32_t)pad);
    md_5_update(ctx, length, 8);
    for (i = 0; i < 4; i++) {
        out[4 * i] = (uint8_t)ctx->abcd[i];
        out[4 * i + 1] = (uint8_t)(ctx->abcd[i] >> 8);
        out[4 * i + 2] = (uint8_t)(ctx->abcd[i] >> 16);
        out[4 * i + 3] = (uint8_t)(ctx->abcd[i] >> 24);
    }
    return md_5_init(ctx);
}

MODCRYPTO_API void md_5_free(md_5_ctx *ctx)
{
    if (ctx == NULL || ctx->tag != MD5_TAG)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
