/* DES (FIPS 46-3) and its three-key EDE composition. The S-boxes are folded with the
 * permutation P into SB1..SB8; the three passes run as 48 rounds between one initial and one
 * final permutation. */
#include "des3_core.h"

#include <string.h>

#include "cipher_tables.h"
#include "modcrypto/common.h"

static const uint8_t des_ip[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
static const uint8_t des_pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
static const uint8_t des_pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
static const uint8_t des_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
static const uint32_t *const des_sp[8] = {SB1, SB2, SB3, SB4, SB5, SB6, SB7, SB8};

/* Bit i of the result (numbered from the top of an out_bits value) is bit table[i] of the
 * in_bits input (numbered from 1 at the top). */
static uint64_t des_permute(uint64_t in, int in_bits, const uint8_t *table, int out_bits)
{
    uint64_t out = 0;
    for (int i = 0; i < out_bits; i++)
        out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
    return out;
}

/* Inverse of the initial permutation. */
static uint64_t des_permute_inverse_ip(uint64_t in)
{
    uint64_t out = 0;
    for (int i = 0; i < 64; i++)
        out |= ((in >> (63 - i)) & 1) << (64 - des_ip[i]);
    return out;
}

void des_setkey(const uint8_t key[8], uint8_t sk[16][8])
{
    uint64_t k = 0;
    for (int i = 0; i < 8; i++)
        k = (k << 8) | key[i];
    uint64_t cd = des_permute(k, 64, des_pc1, 56);
    uint32_t c = (uint32_t)(cd >> 28) & 0x0FFFFFFF, d = (uint32_t)cd & 0x0FFFFFFF;
    for (int r = 0; r < 16; r++) {
        for (int s = 0; s < des_shifts[r]; s++) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t sub = des_permute(((uint64_t)c << 28) | d, 56, des_pc2, 48);
        for (int g = 0; g < 8; g++)
            sk[r][g] = (uint8_t)((sub >> (42 - 6 * g)) & 0x3F);
    }
    k = cd = 0;
}

/* pass: the 16 subkeys of one key, forward (encrypt) or reversed (decrypt). */
static void tdes_put_pass(tdes_keys_t *keys, int at, const uint8_t key[8], int reverse)
{
    uint8_t sk[16][8];
    des_setkey(key, sk);
    for (int r = 0; r < 16; r++)
        memcpy(keys->sk[at + r], sk[reverse ? 15 - r : r], 8);
    secure_set(sk, 0, sizeof sk);
}

void tdes_set3key_enc(tdes_keys_t *keys, const uint8_t key[24])
{
    tdes_put_pass(keys, 0, key, 0);
    tdes_put_pass(keys, 16, key + 8, 1);
    tdes_put_pass(keys, 32, key + 16, 0);
}

void tdes_set3key_dec(tdes_keys_t *keys, const uint8_t key[24])
{
    tdes_put_pass(keys, 0, key + 16, 1);
    tdes_put_pass(keys, 16, key + 8, 0);
    tdes_put_pass(keys, 32, key, 1);
}

static inline uint32_t des_rotl(uint32_t x, int n)
{
    return (x << (n & 31)) | (x >> ((32 - n) & 31));
}

static inline uint32_t des_f(uint32_t r, const uint8_t k[8])
{
    uint32_t t = (r >> 1) | (r << 31); /* E starts with bit 32, then bits 1.. */
    uint32_t out = 0;
    for (int g = 0; g < 8; g++)
        out ^= des_sp[g][((des_rotl(t, 4 * g) >> 26) & 0x3F) ^ k[g]];
    return out;
}

void tdes_crypt_blocks(const void *keys_, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    const tdes_keys_t *keys = keys_;
    for (size_t b = 0; b < nblocks; b++, in += 8, out += 8) {
        uint64_t x = 0;
        for (int i = 0; i < 8; i++)
            x = (x << 8) | in[i];
        x = des_permute(x, 64, des_ip, 64);
        uint32_t l = (uint32_t)(x >> 32), r = (uint32_t)x;
        for (int pass = 0; pass < 3; pass++) {
            for (int round = 0; round < 16; round++) {
                uint32_t t = l ^ des_f(r, keys->sk[16 * pass + round]);
                l = r;
                r = t;
            }
            /* The output of a pass is R16 L16; the next pass's IP undoes the FP between them. */
            uint32_t t = l;
            l = r;
            r = t;
        }
        x = des_permute_inverse_ip(((uint64_t)l << 32) | r);
        for (int i = 7; i >= 0; i--) {
            out[i] = (uint8_t)x;
            x >>= 8;
        }
    }
}
