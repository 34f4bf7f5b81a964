/* GOST R 34.11-94 step function H := f(H, M) and the block update. This file is compiled into
 * both the module build (64-bit words) and the core library's build (32-bit words): the key
 * generation works on arithmetic words of either size. */
#include "gost3411_internal.h"

#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the hash step reads 256-bit values as little-endian words"
#endif

#define STEP_WORDS (32 / UWORD_BYTES)      /* words in 256 bits */
#define STEP_QUARTER (8 / UWORD_BYTES)     /* words in 64 bits */

/* C3 of the standard, least significant byte first; C2 = C4 = 0. */
static const uint8_t STEP_C3[32] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF,
                                    0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00,
                                    0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF};

/* A(y4||y3||y2||y1) = (y1 xor y2)||y4||y3||y2 on 64-bit quarters. */
static void step_a(uword_t y[STEP_WORDS])
{
    uword_t low[STEP_QUARTER];
    int i;
    for (i = 0; i < STEP_QUARTER; i++)
        low[i] = y[i] ^ y[STEP_QUARTER + i];
    memmove(y, y + STEP_QUARTER, (STEP_WORDS - STEP_QUARTER) * sizeof(uword_t));
    memcpy(y + STEP_WORDS - STEP_QUARTER, low, sizeof low);
}

/* P: byte i + 4k of the result is byte 8i + k of the input. */
static void step_p(const uword_t w[STEP_WORDS], uint8_t out[32])
{
    uint8_t in[32];
    int i, k;
    memcpy(in, w, 32);
    for (i = 0; i < 4; i++)
        for (k = 0; k < 8; k++)
            out[i + 4 * k] = in[8 * i + k];
}

MODCRYPTO_API void generate_keys(const uint8_t h[32], const uint8_t m[32], uint8_t keys[4][32])
{
    uword_t u[STEP_WORDS], v[STEP_WORDS], w[STEP_WORDS], c3[STEP_WORDS];
    int i, j;
    memcpy(u, h, 32);
    memcpy(v, m, 32);
    memcpy(c3, STEP_C3, 32);
    for (i = 0; i < STEP_WORDS; i++)
        w[i] = u[i] ^ v[i];
    step_p(w, keys[0]);
    for (j = 1; j < 4; j++) {
        step_a(u);
        if (j == 2)
            for (i = 0; i < STEP_WORDS; i++)
                u[i] ^= c3[i];
        step_a(v);
        step_a(v);
        for (i = 0; i < STEP_WORDS; i++)
            w[i] = u[i] ^ v[i];
        step_p(w, keys[j]);
    }
    secure_set(u, 0, sizeof u);
    secure_set(v, 0, sizeof v);
    secure_set(w, 0, sizeof w);
}

#define STEP_F(t, x) ((t)[0][(x)&255] ^ (t)[1][((x) >> 8) & 255] ^ (t)[2][((x) >> 16) & 255] ^ (t)[3][(x) >> 24])

MODCRYPTO_API void base_cycle32_hash(const uint8_t h[32], uint8_t s[32], const uint8_t keys[4][32],
                                     const gost_sbox_tables_t sbox)
{
    /* The eight key words of each encryption, read in the encryption order K0..K7 three times,
     * then K7..K0 (KEY_ORDER_ENCRYPT): a schedule of 32 words per key would only be written and
     * wiped again for every 32-byte block. */
    uint32_t k[4][8];
    uint32_t a[4], b[4];
    int q, j;
    for (q = 0; q < 4; q++) {
        gost28147_key_schedule(keys[q], KEY_ORDER_ENCRYPT, 8, k[q]);
        memcpy(&a[q], h + 8 * q, 4);
        memcpy(&b[q], h + 8 * q + 4, 4);
    }
    /* The four encryptions side by side. */
    for (j = 0; j < 32; j += 2) {
        const int even = j < 24 ? (j & 7) : 7 - (j & 7);
        const int odd = j < 24 ? (j & 7) + 1 : 6 - (j & 7);
        for (q = 0; q < 4; q++) {
            uint32_t x = a[q] + k[q][even];
            b[q] ^= STEP_F(sbox, x);
        }
        for (q = 0; q < 4; q++) {
            uint32_t x = b[q] + k[q][odd];
            a[q] ^= STEP_F(sbox, x);
        }
    }
    for (q = 0; q < 4; q++) {
        memcpy(s + 8 * q, &b[q], 4);
        memcpy(s + 8 * q + 4, &a[q], 4);
    }
    secure_set(k, 0, sizeof k);
}

/* psi^n as a linear recurrence over 16-bit words: with z[0..15] the words of Y (z[0] least
 * significant), z[i+16] = z[i]^z[i+1]^z[i+2]^z[i+3]^z[i+12]^z[i+15] and psi^n(Y) = z[n..n+15]. */
static void mix_extend(uint16_t *z, int n)
{
    int i;
    for (i = 0; i < n; i++)
        z[i + 16] = z[i] ^ z[i + 1] ^ z[i + 2] ^ z[i + 3] ^ z[i + 12] ^ z[i + 15];
}

MODCRYPTO_API void mix(const uint8_t h[32], const uint8_t m[32], const uint8_t s[32], uint8_t out[32])
{
    uint16_t z[16 + 61];
    uint16_t hw[16], mw[16];
    int i;
    memcpy(z, s, 32);
    memcpy(hw, h, 32);
    memcpy(mw, m, 32);
    mix_extend(z, 12);                  /* psi^12(S) = z[12..27] */
    for (i = 0; i < 16; i++)
        z[i] = z[12 + i] ^ mw[i];       /* M xor psi^12(S) */
    mix_extend(z, 1);                   /* psi(...) = z[1..16] */
    for (i = 0; i < 16; i++)
        z[i] = z[1 + i] ^ hw[i];        /* H xor psi(...) */
    mix_extend(z, 61);                  /* psi^61(...) = z[61..76] */
    memcpy(out, z + 61, 32);
}

MODCRYPTO_API void do_hash_step(const gost_sbox_tables_t sbox, const uint8_t m[32], uint8_t h[32])
{
    uint8_t keys[4][32];
    uint8_t s[32];
    generate_keys(h, m, keys);
    base_cycle32_hash(h, s, keys, sbox);
    mix(h, m, s, h);
    secure_set(keys, 0, sizeof keys);
    secure_set(s, 0, sizeof s);
}

void gost3411_add_length(uint32_t len[8], uint64_t bits)
{
    uint64_t carry = bits;
    int i;
    for (i = 0; i < 8 && carry != 0; i++) {
        carry += len[i];
        len[i] = (uint32_t)carry;
        carry >>= 32;
    }
}

void gost3411_add_block(uint32_t sum[8], const uint8_t block[32])
{
    uint64_t carry = 0;
    int i;
    for (i = 0; i < 8; i++) {
        uint32_t w;
        memcpy(&w, block + 4 * i, 4);
        carry += (uint64_t)sum[i] + w;
        sum[i] = (uint32_t)carry;
        carry >>= 32;
    }
}

MODCRYPTO_API void update(gost3411_ctx *ctx)
{
    do_hash_step(ctx->sbox, ctx->buffer, ctx->h);
    gost3411_add_length(ctx->len, 256);
    gost3411_add_block(ctx->sum, ctx->buffer);
}
