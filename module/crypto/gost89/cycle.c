/* GOST 28147-89 S-box expansion, round-key schedules and the 32- and 16-round cycles. This
 * file is compiled into both the module build and the core library's 32-bit build. */
#include "modcrypto/gost28147.h"

#include <string.h>

const uint8_t KEY_ORDER_ENCRYPT[32] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                                       0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
const uint8_t KEY_ORDER_DECRYPT[32] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                                       7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};
const uint8_t KEY_ORDER_MAC[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
/* The key-meshing constant C of RFC 4357, section 2.3.2. */
const uint8_t KEY_MESHING_C[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB,
                                   0x96, 0x46, 0xE9, 0x2A, 0xC4, 0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED,
                                   0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

static uint32_t cycle_rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

MODCRYPTO_API void sbox_expand(const uint8_t sbox[128], gost_sbox_tables_t tables)
{
    int j, v;
    for (j = 0; j < 4; j++) {
        const uint8_t *low_row = sbox + 16 * (2 * j);
        const uint8_t *high_row = sbox + 16 * (2 * j + 1);
        for (v = 0; v < 256; v++) {
            uint32_t byte = (uint32_t)((high_row[v >> 4] & 15) << 4 | (low_row[v & 15] & 15));
            tables[j][v] = cycle_rotl(byte << (8 * j), 11);
        }
    }
}

MODCRYPTO_API void gost28147_key_schedule(const uint8_t key[32], const uint8_t *order, int count, uint32_t *keys)
{
    int i;
    for (i = 0; i < count; i++) {
        const uint8_t *k = key + 4 * order[i];
        keys[i] = (uint32_t)k[0] | (uint32_t)k[1] << 8 | (uint32_t)k[2] << 16 | (uint32_t)k[3] << 24;
    }
}

#define GOST_F(t, x) ((t)[0][(x)&255] ^ (t)[1][((x) >> 8) & 255] ^ (t)[2][((x) >> 16) & 255] ^ (t)[3][(x) >> 24])

MODCRYPTO_API void base_cycle8(const uint32_t in[2], uint32_t out[2], const uint32_t *keys, int key_bytes,
                               const gost_sbox_tables_t sbox, const void *unused)
{
    uint32_t a = in[0], b = in[1];
    int rounds = key_bytes / 4;
    int j;
    (void)unused;
    for (j = 0; j < rounds; j += 2) {
        uint32_t x = a + keys[j];
        b ^= GOST_F(sbox, x);
        x = b + keys[j + 1];
        a ^= GOST_F(sbox, x);
    }
    if (rounds == 32) {
        out[0] = b;
        out[1] = a;
    } else {
        out[0] = a;
        out[1] = b;
    }
}

MODCRYPTO_API void base_cycle24(const uint32_t in[6], uint32_t out[6], const uint32_t keys[32],
                                const gost_sbox_tables_t sbox)
{
    uint32_t a0 = in[0], b0 = in[1], a1 = in[2], b1 = in[3], a2 = in[4], b2 = in[5];
    int j;
    for (j = 0; j < 32; j += 2) {
        uint32_t k = keys[j], x0 = a0 + k, x1 = a1 + k, x2 = a2 + k;
        b0 ^= GOST_F(sbox, x0);
        b1 ^= GOST_F(sbox, x1);
        b2 ^= GOST_F(sbox, x2);
        k = keys[j + 1];
        x0 = b0 + k;
        x1 = b1 + k;
        x2 = b2 + k;
        a0 ^= GOST_F(sbox, x0);
        a1 ^= GOST_F(sbox, x1);
        a2 ^= GOST_F(sbox, x2);
    }
    out[0] = b0;
    out[1] = a0;
    out[2] = b1;
    out[3] = a1;
    out[4] = b2;
    out[5] = a2;
}
