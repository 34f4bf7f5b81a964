/* AES (FIPS 197): key expansion and table-driven rounds, four T-table lookups per column and
 * the final round through the byte S-boxes. State words are little-endian columns. */
#include "aes_core.h"

#include <string.h>

#include "cipher_tables.h"
#include "modcrypto/common.h"

static inline uint32_t aes_load32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void aes_store32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#define B0(x) ((x) & 0xFF)
#define B1(x) (((x) >> 8) & 0xFF)
#define B2(x) (((x) >> 16) & 0xFF)
#define B3(x) ((x) >> 24)

static uint32_t aes_sub_word(uint32_t w)
{
    return (uint32_t)FSb[B0(w)] | ((uint32_t)FSb[B1(w)] << 8) | ((uint32_t)FSb[B2(w)] << 16) |
           ((uint32_t)FSb[B3(w)] << 24);
}

void aes_setkey_enc(aes_keys_t *keys, const uint8_t *key, uint32_t key_len)
{
    uint32_t nk = key_len / 4;
    uint32_t total;
    keys->rounds = (int)nk + 6;
    total = 4 * ((uint32_t)keys->rounds + 1);
    for (uint32_t i = 0; i < nk; i++)
        keys->rk[i] = aes_load32(key + 4 * i);
    for (uint32_t i = nk; i < total; i++) {
        uint32_t t = keys->rk[i - 1];
        if (i % nk == 0)
            t = aes_sub_word((t >> 8) | (t << 24)) ^ RCON[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = aes_sub_word(t);
        keys->rk[i] = keys->rk[i - nk] ^ t;
    }
}

void aes_setkey_dec(aes_keys_t *keys, const uint8_t *key, uint32_t key_len)
{
    aes_keys_t enc;
    aes_setkey_enc(&enc, key, key_len);
    int r = enc.rounds;
    keys->rounds = r;
    memcpy(keys->rk, enc.rk + 4 * r, 16);
    for (int round = 1; round < r; round++) {
        for (int c = 0; c < 4; c++) {
            uint32_t w = enc.rk[4 * (r - round) + c];
            keys->rk[4 * round + c] = RT0[FSb[B0(w)]] ^ RT1[FSb[B1(w)]] ^ RT2[FSb[B2(w)]] ^ RT3[FSb[B3(w)]];
        }
    }
    memcpy(keys->rk + 4 * r, enc.rk, 16);
    secure_set(&enc, 0, sizeof enc);
}

void aes_encrypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const aes_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 16, out += 16) {
        const uint32_t *rk = keys->rk;
        uint32_t s0 = aes_load32(in) ^ rk[0], s1 = aes_load32(in + 4) ^ rk[1];
        uint32_t s2 = aes_load32(in + 8) ^ rk[2], s3 = aes_load32(in + 12) ^ rk[3];
        for (int r = 1; r < keys->rounds; r++) {
            rk += 4;
            uint32_t t0 = FT0[B0(s0)] ^ FT1[B1(s1)] ^ FT2[B2(s2)] ^ FT3[B3(s3)] ^ rk[0];
            uint32_t t1 = FT0[B0(s1)] ^ FT1[B1(s2)] ^ FT2[B2(s3)] ^ FT3[B3(s0)] ^ rk[1];
            uint32_t t2 = FT0[B0(s2)] ^ FT1[B1(s3)] ^ FT2[B2(s0)] ^ FT3[B3(s1)] ^ rk[2];
            uint32_t t3 = FT0[B0(s3)] ^ FT1[B1(s0)] ^ FT2[B2(s1)] ^ FT3[B3(s2)] ^ rk[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        rk += 4;
        uint32_t s[4] = {s0, s1, s2, s3};
        for (int c = 0; c < 4; c++) {
            uint32_t w = (uint32_t)FSb[B0(s[c])] | ((uint32_t)FSb[B1(s[(c + 1) & 3])] << 8) |
                         ((uint32_t)FSb[B2(s[(c + 2) & 3])] << 16) | ((uint32_t)FSb[B3(s[(c + 3) & 3])] << 24);
            aes_store32(out + 4 * c, w ^ rk[c]);
        }
    }
}

void aes_decrypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const aes_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 16, out += 16) {
        const uint32_t *rk = keys->rk;
        uint32_t s0 = aes_load32(in) ^ rk[0], s1 = aes_load32(in + 4) ^ rk[1];
        uint32_t s2 = aes_load32(in + 8) ^ rk[2], s3 = aes_load32(in + 12) ^ rk[3];
        for (int r = 1; r < keys->rounds; r++) {
            rk += 4;
            uint32_t t0 = RT0[B0(s0)] ^ RT1[B1(s3)] ^ RT2[B2(s2)] ^ RT3[B3(s1)] ^ rk[0];
            uint32_t t1 = RT0[B0(s1)] ^ RT1[B1(s0)] ^ RT2[B2(s3)] ^ RT3[B3(s2)] ^ rk[1];
            uint32_t t2 = RT0[B0(s2)] ^ RT1[B1(s1)] ^ RT2[B2(s0)] ^ RT3[B3(s3)] ^ rk[2];
            uint32_t t3 = RT0[B0(s3)] ^ RT1[B1(s2)] ^ RT2[B2(s1)] ^ RT3[B3(s0)] ^ rk[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        rk += 4;
        uint32_t s[4] = {s0, s1, s2, s3};
        for (int c = 0; c < 4; c++) {
            uint32_t w = (uint32_t)RSb[B0(s[c])] | ((uint32_t)RSb[B1(s[(c + 3) & 3])] << 8) |
                         ((uint32_t)RSb[B2(s[(c + 2) & 3])] << 16) | ((uint32_t)RSb[B3(s[(c + 1) & 3])] << 24);
            aes_store32(out + 4 * c, w ^ rk[c]);
        }
    }
}
