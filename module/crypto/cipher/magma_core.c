/* GOST R 34.12-2015 64-bit block cipher. It is GOST 28147-89 with the substitution pi' and
 * big-endian key words and blocks: the key's words K1..K8 take the places k0..k7 of the GOST
 * 28147-89 schedule, and a block a1 || a0 enters the cycle as (a0, a1). Blocks go through the
 * three-block cycle, single blocks through the one-block cycle. */
#include "magma_core.h"

#include <string.h>

#include "cipher_tables.h"
#include "modcrypto/gost28147.h"
#include "modcrypto/magma.h"

static inline uint32_t magma_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline void magma_put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void magma_set_keys(void *keys, int decrypt, const uint8_t key[32])
{
    /* The GOST 28147-89 schedule reads little-endian words: give it each word byte-reversed. */
    uint8_t swapped[32];
    for (int i = 0; i < 32; i++)
        swapped[i] = key[(i & ~3) + 3 - (i & 3)];
    gost28147_key_schedule(swapped, decrypt ? KEY_ORDER_DECRYPT : KEY_ORDER_ENCRYPT, 32, keys);
    secure_set(swapped, 0, sizeof swapped);
}

void magma_crypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    uint32_t w[6], r[6];
    for (; nblocks >= 3; nblocks -= 3, in += 24, out += 24) {
        for (int b = 0; b < 3; b++) {
            w[2 * b] = magma_be32(in + 8 * b + 4);
            w[2 * b + 1] = magma_be32(in + 8 * b);
        }
        base_cycle24(w, r, keys, GOST3412_64_SBOX);
        for (int b = 0; b < 3; b++) {
            magma_put_be32(out + 8 * b, r[2 * b + 1]);
            magma_put_be32(out + 8 * b + 4, r[2 * b]);
        }
    }
    /* A chained mode hands over one block at a time: no point in cycling three. */
    for (; nblocks > 0; nblocks--, in += 8, out += 8) {
        w[0] = magma_be32(in + 4);
        w[1] = magma_be32(in);
        base_cycle8(w, r, keys, 128, GOST3412_64_SBOX, NULL);
        magma_put_be32(out, r[1]);
        magma_put_be32(out + 4, r[0]);
    }
}

void gost3412_64_encrypt_block(const uint8_t key[32], const uint8_t in[8], uint8_t out[8])
{
    uint32_t keys[32];
    magma_set_keys(keys, 0, key);
    magma_crypt_blocks(keys, in, out, 1);
    secure_set(keys, 0, sizeof keys);
}
