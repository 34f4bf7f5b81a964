/* SHA3-224/256/384/512 (FIPS 202), including messages whose length is not a whole number of
 * bytes. Bits are numbered from the least significant bit of each byte, as in FIPS 202. */
#include "modcrypto/sha.h"

#include <stdlib.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "lanes are read as little-endian 64-bit words"
#endif

static const uint64_t KECCAK_RC[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

/* Rotation offsets and the pi lane order, walked along the rho-pi cycle. */
static const int KECCAK_ROT[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                                   27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
static const int KECCAK_PI[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                  15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

static uint64_t keccak_rotl(uint64_t x, int n)
{
    return (x << n) | (x >> (64 - n));
}

MODCRYPTO_API void keccak_permutation(sha_3_ctx *ctx)
{
    uint64_t *a = ctx->lanes;
    uint64_t c[5], t;
    int round, i, j;
    for (round = 0; round < 24; round++) {
        for (i = 0; i < 5; i++)
            c[i] = a[i] ^ a[i + 5] ^ a[i + 10] ^ a[i + 15] ^ a[i + 20];
        for (i = 0; i < 5; i++) {
            t = c[(i + 4) % 5] ^ keccak_rotl(c[(i + 1) % 5], 1);
            for (j = 0; j < 25; j += 5)
                a[j + i] ^= t;
        }
        t = a[1];
        for (i = 0; i < 24; i++) {
            uint64_t next = a[KECCAK_PI[i]];
            a[KECCAK_PI[i]] = keccak_rotl(t, KECCAK_ROT[i]);
            t = next;
        }
        for (j = 0; j < 25; j += 5) {
            for (i = 0; i < 5; i++)
                c[i] = a[j + i];
            for (i = 0; i < 5; i++)
                a[j + i] ^= (~c[(i + 1) % 5]) & c[(i + 2) % 5];
        }
        a[0] ^= KECCAK_RC[round];
    }
}

static void sha3_xor_block(sha_3_ctx *ctx, const uint8_t *block)
{
    uint8_t *state = (uint8_t *)ctx->lanes;
    uint32_t i;
    for (i = 0; i < ctx->rate_bits / 8; i++)
        state[i] ^= block[i];
    keccak_permutation(ctx);
}

MODCRYPTO_API sha_3_ctx *sha_3_alloc(void)
{
    return (sha_3_ctx *)calloc(1, sizeof(sha_3_ctx));
}

MODCRYPTO_API int sha_3_init(sha_3_ctx *ctx, int out_bits)
{
    if (ctx == NULL)
        return CR_ERR_BAD_OBJECT;
    if (out_bits != 224 && out_bits != 256 && out_bits != 384 && out_bits != 512)
        return CR_ERR_PARAM;
    secure_set(ctx, 0, sizeof *ctx);
    ctx->out_bits = (uint32_t)out_bits;
    ctx->out_bytes = (uint32_t)out_bits / 8;
    ctx->rate_bits = 1600 - 2 * (uint32_t)out_bits;
    return CR_OK;
}

MODCRYPTO_API int absorb(sha_3_ctx *ctx, const uint8_t *data, uint64_t bits)
{
    uint32_t rate_bytes;
    if (ctx == NULL || ctx->rate_bits == 0 || ctx->waiting_bits % 8 != 0 || ctx->squeezing)
        return CR_ERR_BAD_OBJECT;
    rate_bytes = ctx->rate_bits / 8;
    if (ctx->waiting_bits == 0) {
        for (; bits >= ctx->rate_bits; bits -= ctx->rate_bits, data += rate_bytes)
            sha3_xor_block(ctx, data);
    }
    while (bits >= 8) {
        uint32_t have = ctx->waiting_bits / 8;
        uint32_t take = rate_bytes - have;
        if (take > bits / 8)
            take = (uint32_t)(bits / 8);
        memcpy(ctx->buffer + have, data, take);
        ctx->waiting_bits += 8 * take;
        data += take;
        bits -= 8 * (uint64_t)take;
        if (ctx->waiting_bits == ctx->rate_bits) {
            sha3_xor_block(ctx, ctx->buffer);
            ctx->waiting_bits = 0;
        }
    }
    if (bits > 0) {
        ctx->buffer[ctx->waiting_bits / 8] = (uint8_t)(data[0] & ((1u << bits) - 1));
        ctx->waiting_bits += (uint32_t)bits;
    }
    return CR_OK;
}

MODCRYPTO_API int sha_3_update(sha_3_ctx *ctx, const uint8_t *data, uint32_t len)
{
    return absorb(ctx, data, 8 * (uint64_t)len);
}

MODCRYPTO_API int sha_3_update_bits(sha_3_ctx *ctx, const uint8_t *data, uint64_t len_bits)
{
    uint64_t whole = len_bits / 8;
    unsigned rest = (unsigned)(len_bits % 8);
    int rc = absorb(ctx, data, 8 * whole);
    if (rc == CR_OK && rest != 0) {
        /* The remaining bits are the most significant bits of the next byte. */
        uint8_t last = (uint8_t)(data[whole] >> (8 - rest));
        rc = absorb(ctx, &last, rest);
    }
    return rc;
}

static void sha3_set_bit(uint8_t *p, uint32_t bit)
{
    p[bit / 8] |= (uint8_t)(1u << (bit % 8));
}

MODCRYPTO_API int sha_3_dofinal(sha_3_ctx *ctx, uint8_t *out)
{
    uint8_t pad[2 * SHA3_BUFFER_BYTES];
    uint32_t w, r, blocks, i;
    int out_bits;
    if (ctx == NULL || ctx->rate_bits == 0 || ctx->squeezing)
        return CR_ERR_BAD_OBJECT;
    w = ctx->waiting_bits;
    r = ctx->rate_bits;
    memset(pad, 0, sizeof pad);
    memcpy(pad, ctx->buffer, (w + 7) / 8);
    /* Domain bits 0,1 then pad10*1; a second block when the four bits do not fit. */
    blocks = (w + 4 <= r) ? 1 : 2;
    sha3_set_bit(pad, w + 1);
    sha3_set_bit(pad, w + 2);
    sha3_set_bit(pad, blocks * r - 1);
    for (i = 0; i < blocks; i++)
        sha3_xor_block(ctx, pad + i * (r / 8));
    ctx->squeezing = 1;
    memcpy(out, ctx->lanes, ctx->out_bytes);
    secure_set(pad, 0, sizeof pad);
    out_bits = (int)ctx->out_bits;
    return sha_3_init(ctx, out_bits);
}

MODCRYPTO_API void sha_3_free(sha_3_ctx *ctx)
{
    if (ctx == NULL)
        return;
    secure_set(ctx, 0, sizeof *ctx);
    free(ctx);
}
