/* GOST R 34.12-2015 128-bit block cipher: key schedule and table-driven rounds. One round is
 * sixteen lookups of precomputed 128-bit rows L(pi(v) at byte j) and their XOR. */
#include "kuznyechik_core.h"

#include <string.h>

#include "cipher_tables.h"
#include "modcrypto/common.h"
#include "modcrypto/kuznyechik.h"

static inline uint64_t kuz_load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void kuz_store_be64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

/* Standard byte order <-> internal little-endian value. */
static inline void kuz_load(const uint8_t *b, uint64_t *lo, uint64_t *hi)
{
    *lo = kuz_load_be64(b + 8);
    *hi = kuz_load_be64(b);
}

static inline void kuz_store(uint8_t *b, uint64_t lo, uint64_t hi)
{
    kuz_store_be64(b, hi);
    kuz_store_be64(b + 8, lo);
}

/* The rounds work on a 128-bit value type: the compiler's vector type where it has one (one
 * register, one load per table row), else a pair of words. */
#if defined(__GNUC__)
typedef uint64_t kuz_vec __attribute__((vector_size(16)));
#define KV_XOR(a, b) ((a) ^ (b))
#define KV_LOW(a) ((a)[0])
#define KV_HIGH(a) ((a)[1])
#else
typedef struct {
    uint64_t w[2];
} kuz_vec;
static inline kuz_vec kv_xor(kuz_vec a, kuz_vec b)
{
    a.w[0] ^= b.w[0];
    a.w[1] ^= b.w[1];
    return a;
}
#define KV_XOR(a, b) kv_xor((a), (b))
#define KV_LOW(a) ((a).w[0])
#define KV_HIGH(a) ((a).w[1])
#endif

static inline kuz_vec kv_row(const uint64_t row[2])
{
    kuz_vec v;
    memcpy(&v, row, 16);
    return v;
}

static inline kuz_vec kv_load(const uint8_t *block)
{
    uint64_t w[2];
    kuz_load(block, &w[0], &w[1]);
    return kv_row(w);
}

static inline void kv_store(uint8_t *block, kuz_vec x)
{
    uint64_t w[2];
    memcpy(w, &x, 16);
    kuz_store(block, w[0], w[1]);
}

/* Row of table j for the byte whose value times 16 is off. */
#define KUZ_ROW_AT(table, j, off) kv_row((const uint64_t *)(const void *)((const uint8_t *)(table)[j] + (off)))

/* XOR over the sixteen bytes of the value (lo, hi) of the rows table[j][byte j]. The bytes are
 * shifted out of the two words already scaled to a row offset (shift and mask, no separate
 * multiply and no trip through memory), and the rows are summed in two halves. */
static inline __attribute__((always_inline)) kuz_vec kuz_rows(const uint64_t table[16][256][2], uint64_t lo,
                                                              uint64_t hi)
{
    kuz_vec r0 = KUZ_ROW_AT(table, 0, (lo << 4) & 0xFF0), r1 = KUZ_ROW_AT(table, 1, (lo >> 4) & 0xFF0);
    r0 = KV_XOR(r0, KUZ_ROW_AT(table, 8, (hi << 4) & 0xFF0));
    r1 = KV_XOR(r1, KUZ_ROW_AT(table, 9, (hi >> 4) & 0xFF0));
#pragma GCC unroll 4
    for (int j = 2; j < 8; j += 2) {
        r0 = KV_XOR(r0, KUZ_ROW_AT(table, j, (lo >> (8 * j - 4)) & 0xFF0));
        r1 = KV_XOR(r1, KUZ_ROW_AT(table, j + 1, (lo >> (8 * j + 4)) & 0xFF0));
        r0 = KV_XOR(r0, KUZ_ROW_AT(table, j + 8, (hi >> (8 * j - 4)) & 0xFF0));
        r1 = KV_XOR(r1, KUZ_ROW_AT(table, j + 9, (hi >> (8 * j + 4)) & 0xFF0));
    }
    return KV_XOR(r0, r1);
}

/* The key schedule's form of the same sum. */
static void kuz_lookup(const uint64_t table[16][256][2], uint64_t lo, uint64_t hi, uint64_t *olo, uint64_t *ohi)
{
    kuz_vec r = kuz_rows(table, lo, hi);
    *olo = KV_LOW(r);
    *ohi = KV_HIGH(r);
}

/* The linear map L as sixteen steps of R with the field products of mult_table; only the key
 * schedule uses it. x[i] is byte i of the internal value. */
static void transformation_l(uint8_t x[16])
{
    /* Row of mult_table for each coefficient of l(a15, .., a0), a15 first. */
    static const uint8_t row_of[16] = {4, 2, 3, 1, 6, 5, 0, 7, 0, 5, 6, 1, 3, 2, 4, 0};
    for (int step = 0; step < 16; step++) {
        uint8_t acc = 0;
        for (int i = 0; i < 16; i++)
            acc ^= mult_table[row_of[i]][x[15 - i]];
        memmove(x, x + 1, 15);
        x[15] = acc;
    }
}

void kuz_expand_key(const uint8_t key[32], kuz_keys_t *keys)
{
    uint64_t a1l, a1h, a0l, a0h;
    kuz_load(key, &a1l, &a1h);
    kuz_load(key + 16, &a0l, &a0h);
    keys->k[0][0] = a1l;
    keys->k[0][1] = a1h;
    keys->k[1][0] = a0l;
    keys->k[1][1] = a0h;
    for (int i = 1; i <= 32; i++) {
        uint8_t c[16] = {0};
        uint64_t cl, ch, tl, th;
        c[0] = (uint8_t)i;
        transformation_l(c);
        memcpy(&cl, c, 8);
        memcpy(&ch, c + 8, 8);
        kuz_lookup(prec_pi_l_enc_x86, a1l ^ cl, a1h ^ ch, &tl, &th);
        tl ^= a0l;
        th ^= a0h;
        a0l = a1l;
        a0h = a1h;
        a1l = tl;
        a1h = th;
        if (i % 8 == 0) {
            int r = i / 4;
            keys->k[r][0] = a1l;
            keys->k[r][1] = a1h;
            keys->k[r + 1][0] = a0l;
            keys->k[r + 1][1] = a0h;
        }
    }
    a1l = a1h = a0l = a0h = 0;
}

void kuz_expand_key_dec(const uint8_t key[32], kuz_keys_t *keys)
{
    kuz_expand_key(key, keys);
    for (int i = 1; i < 10; i++)
        kuz_lookup(prec_l_dec_x86, keys->k[i][0], keys->k[i][1], &keys->k[i][0], &keys->k[i][1]);
}

/* Blocks kept in flight at once: the table lookups of different blocks are independent, so the
 * processor overlaps them instead of waiting for each round's loads in turn. */
#define KUZ_LANES 4

/* One table round over `lanes` states, each first XORed with the round key when there is one. */
static inline __attribute__((always_inline)) void kuz_round(const uint64_t table[16][256][2], kuz_vec *x,
                                                            const kuz_vec *key, int lanes)
{
#pragma GCC unroll 4
    for (int l = 0; l < lanes; l++) {
        kuz_vec k = key != NULL ? KV_XOR(x[l], *key) : x[l];
        x[l] = kuz_rows(table, KV_LOW(k), KV_HIGH(k));
    }
}

static inline __attribute__((always_inline)) void kuz_encrypt_lanes(const kuz_keys_t *keys, const uint8_t *in,
                                                                    uint8_t *out, int lanes)
{
    kuz_vec x[KUZ_LANES];
#pragma GCC unroll 4
    for (int l = 0; l < lanes; l++)
        x[l] = kv_load(in + 16 * l);
#pragma GCC unroll 9
    for (int i = 0; i < 9; i++) {
        kuz_vec k = kv_row(keys->k[i]);
        kuz_round(prec_pi_l_enc_x86, x, &k, lanes);
    }
    kuz_vec last = kv_row(keys->k[9]);
#pragma GCC unroll 4
    for (int l = 0; l < lanes; l++)
        kv_store(out + 16 * l, KV_XOR(x[l], last));
}

/* pi^-1 on each byte of a word, the bytes taken from the register rather than from memory. */
static inline uint64_t kuz_reverse_pi64(uint64_t w)
{
    uint64_t r = 0;
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++)
        r |= (uint64_t)k_reverse_pi[(w >> (8 * j)) & 0xFF] << (8 * j);
    return r;
}

static inline __attribute__((always_inline)) void kuz_decrypt_lanes(const kuz_keys_t *keys, const uint8_t *in,
                                                                    uint8_t *out, int lanes)
{
    kuz_vec x[KUZ_LANES];
#pragma GCC unroll 4
    for (int l = 0; l < lanes; l++)
        x[l] = kv_load(in + 16 * l);
    kuz_round(prec_l_dec_x86, x, NULL, lanes);
#pragma GCC unroll 8
    for (int i = 9; i >= 2; i--) {
        kuz_vec k = kv_row(keys->k[i]);
        kuz_round(prec_pi_l_dec_x86, x, &k, lanes);
    }
    kuz_vec k1 = kv_row(keys->k[1]);
#pragma GCC unroll 4
    for (int l = 0; l < lanes; l++) {
        kuz_vec y = KV_XOR(x[l], k1);
        uint64_t lo = KV_LOW(y), hi = KV_HIGH(y);
        kuz_store(out + 16 * l, kuz_reverse_pi64(lo) ^ keys->k[0][0], kuz_reverse_pi64(hi) ^ keys->k[0][1]);
    }
}

/* Groups of KUZ_LANES blocks, then the remaining blocks one at a time. */
void kuz_encrypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    for (; nblocks >= KUZ_LANES; nblocks -= KUZ_LANES, in += 16 * KUZ_LANES, out += 16 * KUZ_LANES)
        kuz_encrypt_lanes(keys, in, out, KUZ_LANES);
    for (; nblocks > 0; nblocks--, in += 16, out += 16)
        kuz_encrypt_lanes(keys, in, out, 1);
}

void kuz_decrypt_blocks(const void *keys, const uint8_t *in, uint8_t *out, size_t nblocks)
{
    for (; nblocks >= KUZ_LANES; nblocks -= KUZ_LANES, in += 16 * KUZ_LANES, out += 16 * KUZ_LANES)
        kuz_decrypt_lanes(keys, in, out, KUZ_LANES);
    for (; nblocks > 0; nblocks--, in += 16, out += 16)
        kuz_decrypt_lanes(keys, in, out, 1);
}

void gost3412_128_encrypt_block(const uint8_t key[32], const uint8_t in[16], uint8_t out[16])
{
    kuz_keys_t keys;
    kuz_expand_key(key, &keys);
    kuz_encrypt_blocks(&keys, in, out, 1);
    secure_set(&keys, 0, sizeof keys);
}
